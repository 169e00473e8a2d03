' The report register: QVRpts and its QVRpt items, late-bound from VBScript.
Dim rpts, r, n, b
Set rpts = CreateObject("Tallyra.QVRpts")
Say "count " & rpts.Count
Set r = rpts.Add("Budget", "C:\data\b.xls")
Say "added " & r.Name & " " & r.Path
rpts.Add "Plan", "C:\data\p.xls", "carol"
rpts.Add "North", "C:\n.xls", , 536870912
Say "count " & rpts.Count
For Each r In rpts
    Say "each " & r.Name & " " & r.Path
Next
Say "item 2: " & rpts.Item(2).Name
Set r = rpts.Item("Plan")
Say "Plan: owner " & r.Owner & ", is carol's: " & r.IsOwner("carol") & ", can open, change cells, manage: " & _
    r.CanOpenRpt() & " " & r.CanChangeCell() & " " & r.CanManageRpt()
Say "a new report object: " & Show(CreateObject("Tallyra.QVRpt").Name)
Say "default member: " & rpts("Plan").Path
Say "exist: " & Show(rpts.Exist("Budget")) & ", " & Show(rpts.Exist("Nope"))
Say "owner: " & Show(rpts.HasOwner("Plan")) & ", " & Show(rpts.HasOwner("Budget"))
Say "permissions: " & Show(rpts.GetRptPerm("North")) & ", " & Show(rpts.GetRptPerm("Budget"))
rpts.CurrentRptName = "Plan"
Say "current: " & rpts.CurrentRptName & " " & rpts.CurrentRpt.Path
Say "letter case: " & rpts.COUNT & " " & rpts.item("north").name
Say "same object: " & (rpts.Item("Plan") Is rpts.Item("Plan"))
' A variable passed by reference keeps its value and its type where the member leaves it alone,
' though the member reads it as a text.
n = 536870912
Say "by reference, left alone: " & Show(rpts.Exist(n)) & ", " & Show(n)

' Byte arrays: the print setup stored before the script ran, copied to another report (the
' check after the script reads the copy). This VBScript knows the array's type but has no
' UBound or LenB for arrays of bytes.
b = rpts.GetPrintBuf("Seeded")
Say "print setup: VarType " & VarType(b)
Say "copied: " & Show(rpts.SetPrintBuf("Budget", b)) & ", VarType " & VarType(rpts.GetPrintBuf("Budget"))
' Fractions arrive whole and keep their type: a Currency and a Single come back as such.
Say "currency: " & Show(rpts.SetPrintBuf("Plan", CCur(19.99))) & ", " & Show(rpts.GetPrintBuf("Plan"))
Say "single: " & Show(rpts.SetPrintBuf("Plan", CSng(1.25))) & ", " & Show(rpts.GetPrintBuf("Plan"))

' Errors come back with the component's number, source and description; nothing changes.
On Error Resume Next
rpts.Add "Budget", "C:\other.xls"
SayErr "name taken"
Set r = rpts.Item("Nothing here")
SayErr "no such key"
rpts.Add "X"
SayErr "argument missing"
n = rpts.Exist("a", "b")
SayErr "one too many"
rpts.Colour = "red"
SayErr "no member"
rpts.Count = 3
SayErr "read only"
Set r = CreateObject("Tallyra.NoSuchClass")
SayErr "unregistered"
On Error GoTo 0
Say "after errors: " & rpts.Count & " " & rpts.Item("Budget").Path

rpts.Remove "North"
n = 0
For Each r In CreateObject("Tallyra.QVRpts")
    n = n + 1
Next
Say "another object sees " & n & " reports"
Done
