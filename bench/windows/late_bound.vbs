' Late-bound calls from VBScript into the Windows servers, each against baselines measured in the
' same run: an empty loop and a call to a class of the script's own. Prints microseconds per call.
Class Local
    Public Function Twice(x)
        Twice = x + x
    End Function
    Public Property Get Name
        Name = "local"
    End Property
End Class

Dim n, i, t0, v, empty_loop, rpts, obj, bag
n = 20000
If WScript.Arguments.Count > 1 Then n = CLng(WScript.Arguments(1))

Function Elapsed(t)
    Elapsed = Timer - t
    If Elapsed < 0 Then Elapsed = Elapsed + 86400  ' past midnight
End Function

Sub Report(title, seconds)
    Say title & ": " & FormatNumber((seconds - empty_loop) * 1000000 / n, 2) & " us per call"
End Sub

t0 = Timer
For i = 1 To n
Next
empty_loop = Elapsed(t0)
Say "calls per case: " & n & ", empty loop " & FormatNumber(empty_loop * 1000000 / n, 3) & " us per turn"

Set obj = New Local
t0 = Timer
For i = 1 To n
    v = obj.Twice(i)
Next
Report "script class method obj.Twice(i) (baseline)", Elapsed(t0)

t0 = Timer
For i = 1 To n
    v = obj.Name
Next
Report "script class property obj.Name (baseline)", Elapsed(t0)

Set rpts = CreateObject("Tallyra.QVRpts")
rpts.Add "Budget", "C:\b.xls"
t0 = Timer
For i = 1 To n
    v = rpts.Count
Next
Report "component property rpts.Count", Elapsed(t0)

t0 = Timer
For i = 1 To n
    v = rpts.Exist("Budget")
Next
Report "component method rpts.Exist(""Budget"") (a seek)", Elapsed(t0)

Set bag = CreateObject("wexo10.ValueBag")
bag.SetField "Year", 2026
t0 = Timer
For i = 1 To n
    v = bag.GetField("Year")
Next
Report "host method bag.GetField(""Year"")", Elapsed(t0)
Done
