' Put before every test script by scripts/test-windows.sh. Output goes to the file named by the
' first argument, in UTF-16, so that texts outside the console's code page arrive as they are.
Option Explicit
Dim gFso, gOut
Set gFso = CreateObject("Scripting.FileSystemObject")
Set gOut = gFso.CreateTextFile(WScript.Arguments(0), True, True)

Sub Say(text)
    gOut.WriteLine text
End Sub

' The error raised by the last call, then cleared: number, source and description. The script
' engine's own errors (a member or class the client cannot find) are marked as such.
Sub SayErr(what)
    Dim source
    source = Err.Source
    If InStr(source, "VBScript") > 0 Then source = "(script engine)"
    Say what & ": " & Err.Number & " | " & source & " | " & Err.Description
    Err.Clear
End Sub

' A value with its type: arrays with their bounds, texts in quotes.
Function Show(v)
    If IsArray(v) Then
        Show = TypeName(v) & "(" & LBound(v) & " To " & UBound(v) & ")"
    ElseIf IsObject(v) Then
        If v Is Nothing Then Show = "Nothing" Else Show = "Object " & TypeName(v)
    ElseIf VarType(v) = vbString Then
        Show = "String """ & v & """"
    ElseIf IsNull(v) Then
        Show = "Null"
    ElseIf IsEmpty(v) Then
        Show = "Empty"
    Else
        Show = TypeName(v) & " " & v
    End If
End Function

' A two-dimensional list, a row a line, each value with its type.
Sub SayTable(title, list)
    Dim r, col, line
    If IsEmpty(list) Then
        Say title & ": Empty"
        Exit Sub
    End If
    ' This VBScript reads arrays of Variants only; of others it knows the type alone.
    If VarType(list) <> vbArray + vbVariant Then
        Say title & ": VarType " & VarType(list)
        Exit Sub
    End If
    Say title & ": (" & LBound(list, 1) & " To " & UBound(list, 1) & ", " & LBound(list, 2) & " To " & UBound(list, 2) & ")"
    For r = LBound(list, 1) To UBound(list, 1)
        line = " "
        For col = LBound(list, 2) To UBound(list, 2)
            line = line & " " & TypeName(list(r, col)) & ":" & list(r, col)
        Next
        Say line
    Next
End Sub

' The last line of every script: a script stopped by an error it did not catch never writes it.
Sub Done
    Say "END"
    gOut.Close
End Sub

