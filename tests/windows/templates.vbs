' Report templates, read from a workbook object that the script itself provides: the component
' calls back into a VBScript class late-bound, as into any client object.
Class Book
    Public Property Get Blob
        Blob = "workbook content"
    End Property
    Public Property Get PrinterSetting
        PrinterSetting = "A4 landscape"
    End Property
    Public Property Get Rows
        Rows = 2
    End Property
    Public Property Get Cols
        Cols = 3
    End Property
    Public Property Get CellFormula(r, c)
        If r = 2 And c = 3 Then
            CellFormula = "  =SUM(A1:B1) "
        Else
            CellFormula = "text " & r & "," & c
        End If
    End Property
End Class

Dim tpl, book, q, i
Set tpl = CreateObject("Tallyra.QVTemplate")
Say "no templates: " & Show(tpl.GetList())
Set book = New Book
Say "add: " & Show(tpl.Add("Monthly", book, "pw", "super"))
Say "exist: " & Show(tpl.Exist("monthly")) & ", " & Show(tpl.Exist("Nope"))
Say "templates: VarType " & VarType(tpl.GetList())
q = tpl.GetQvsFile("Monthly")
Say "file: (" & LBound(q) & " To " & UBound(q) & ")"
For i = LBound(q) To UBound(q)
    Say "  " & Show(q(i))
Next
SayTable "formulas", tpl.GetSumFormula("Monthly")
Say "rename: " & Show(tpl.ReName("Monthly", "Quarterly")) & ", exist: " & Show(tpl.Exist("Quarterly"))
' No workbook: the failure is trapped and answered as False.
Say "add without a workbook: " & Show(tpl.Add("Empty", Nothing, "", ""))
Say "delete: " & Show(tpl.Delete("Quarterly")) & ", templates: " & Show(tpl.GetList())
Done
