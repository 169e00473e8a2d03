' The users the host knows, and their rights, late-bound from VBScript.
Dim users, u, admin, n
Set users = CreateObject("Tallyra.QVUsers")
Say "current user: " & users.CurrentUser & ", count " & users.Count
For Each u In users
    Say "each: " & u.Name & " " & u.Permissions
Next
Set admin = users.Item("admin")
Say "default member: " & users("admin").Name & ", same object: " & (users("admin") Is admin)
Say "can open, change rows, change cells, add: " & admin.CanOpenRpt() & " " & admin.CanChangeRC() & " " & _
    admin.CanChangeCell() & " " & admin.CanAddNew()
Say "manager: " & Show(admin.IsManager())
Say "has permission 1, 16: " & admin.HasPermission(1) & " " & admin.HasPermission(16)
Say "exist: " & Show(users.Exist("admin")) & ", " & Show(users.Exist("nobody"))
Say "recently: " & Show(users.RecentlyUser)
On Error Resume Next
Set u = users.Item("nobody")
SayErr "no such user"
Set u = users.Item(5)
SayErr "no such position"
n = admin.CanOpenRpt(1)
SayErr "argument too many"
On Error GoTo 0
Done
