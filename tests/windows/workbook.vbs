' Tallyra.Workbook over a spreadsheet file, late-bound from VBScript, and the template tallyra.exe
' made from the same file through it.
Dim book, again, templates, list, r
Set book = CreateObject("Tallyra.Workbook")
' The home is beside the output file, whose name (an argument) keeps every character of its path.
book.Open gFso.GetParentFolderName(WScript.Arguments(0)) & "\home\balance.xlsx"
Say "rows " & book.Rows & ", cols " & book.Cols & ", blob " & TypeName(book.Blob)
For r = 1 To book.Rows
    If Left(book.CellFormula(r, 2), 1) = "=" Then Say "formula B" & r & " " & book.CellFormula(r, 2)
Next
Set again = CreateObject("Tallyra.Workbook")
again.FromBlob book.Blob
Say "from its bytes: " & again.Rows & " rows, same first cell: " & (again.CellFormula(1, 1) = book.CellFormula(1, 1))
Set templates = CreateObject("Tallyra.QVTemplate")
Say "template exists: " & templates.Exist("Balance")
list = templates.GetSumFormula("Balance")
Say "summary formulas: " & (UBound(list, 1) - LBound(list, 1) + 1) & ", first " & list(1, 3)
Done
