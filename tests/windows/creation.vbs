' A class that cannot be created: the client hears 429, the message log hears why.
Dim r
On Error Resume Next
Set r = CreateObject("Tallyra.QVRpts")
Say "no system database: " & Err.Number
Err.Clear
Set r = CreateObject("Tallyra.QVTarget")
Say "again: " & Err.Number
Err.Clear
Done
