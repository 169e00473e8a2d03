' Amounts as a VBScript client holds them: Currency and Single keep their type and value through
' print settings, the host's value bag and the report server's workbook values. This VBScript's
' own Currency texts and arithmetic pass through a Double, so the extremes come from another
' client's print settings and are handed on as they are.
Dim rpts, v, bag, cs, cls, list, ok, x, largest, smallest
Set rpts = CreateObject("Tallyra.QVRpts")
For Each v In Array(CCur(19.99), CCur(0.0001), CCur(-0.5), CCur(922337203685477), CSng(1.25), CSng(-3.402823E+38), CSng(0))
    ok = rpts.SetPrintBuf("Money", v)
    x = CreateObject("Tallyra.QVRpts").GetPrintBuf("Money")
    Say "print setting: " & Show(ok) & ", " & Show(x) & ", the same: " & (x = v And TypeName(x) = TypeName(v))
Next
largest = rpts.GetPrintBuf("Max")
smallest = rpts.GetPrintBuf("Min")
' (This VBScript cannot order them: it compares Currency values through a Double.)
Say "extremes: " & TypeName(largest) & ", " & TypeName(smallest) & ", read twice the same: " & (largest = rpts.GetPrintBuf("Max"))
Say "handed on: " & Show(rpts.SetPrintBuf("Copy1", largest))

Set bag = CreateObject("wexo10.ValueBag")
bag.SetField "amount", smallest
bag.SetField "rate", CSng(0.5)
bag.SetField "list", Array(CCur(1.5), CSng(2.5), 3)
x = bag.GetField("amount")
Say "bag: " & TypeName(x) & ", the same: " & (x = smallest) & ", " & Show(bag.GetField("rate"))
list = bag.GetField("list")
Say "bag list: " & Show(list(0)) & ", " & Show(list(1)) & ", " & Show(list(2))
Say "handed on: " & Show(rpts.SetPrintBuf("Copy2", x))

Set cs = CreateObject("Tallyra.CsRpt")
For Each v In Array(CCur(1234.5678), CSng(0.25), smallest)
    ok = cs.SaveCsDataQvs(0, 1, "0101", 1, 2026, 1, #2026-01-31#, v)
    Set x = cs.GetCsDataQvs(1, 1, "0101", 2026, 1, #2026-01-31#)
    Say "workbook value: " & Show(ok) & ", " & TypeName(x.GetField("FRptContent")) & ", the same: " & (x.GetField("FRptContent") = v)
Next
Say "handed on: " & Show(rpts.SetPrintBuf("Copy3", x.GetField("FRptContent")))

' What another client stored: a Decimal, and an 8-byte integer handed on unchanged.
x = rpts.GetPrintBuf("Dec")
Say "decimal: " & TypeName(x)
x = rpts.GetPrintBuf("Big")
Say "8-byte integer: VarType " & VarType(x) & ", handed on: " & Show(rpts.SetPrintBuf("Copy4", x))

' An index takes a Currency rounded half to even; a member that takes a Long refuses one that
' does not fit.
Say "item of Currency 2.5: " & rpts.Item(CCur(2.5)).Name & " = " & rpts.Item(2).Name & ", of 3.5: " & rpts.Item(CCur(3.5)).Name & " = " & rpts.Item(4).Name
Set cls = CreateObject("Tallyra.QVClass")
On Error Resume Next
x = cls.GetType(CCur(3000000000))
SayErr "Long of Currency 3000000000"
x = cls.GetType(CSng(1E+20))
SayErr "Long of Single 1E+20"
On Error GoTo 0
Done
