' The company tree, classifications, summary conditions and targets, late-bound from VBScript.
Dim c, k, s, t, list, names, v, i, group, east, shop, region, props, sql, tokens

Set c = CreateObject("Tallyra.QVCompany")
SayTable "no companies", c.GetList()
group = c.Add("Group", "G-1")
east = c.Add("East", "E-1", "Group")
shop = c.Add("Shop", , "East")
Say "ids: " & group & " " & east & " " & shop
SayTable "companies", c.GetList()
Say "id of East: " & c.GetID("East") & ", from its number: " & c.GetIDFromNum("E-1")
names = c.GetNameList()
Say "names: " & TypeName(names) & " (" & LBound(names) & " To " & UBound(names) & ") " & names(1) & " " & names(3)
Say "below Group: VarType " & VarType(c.EnumCompany("Group")) & ", below Shop: " & Show(c.EnumCompany("Shop"))
Say "renamed: " & Show(c.ReNameNID("Shop", "Store", "S-1", "East"))
Say "deleted: " & Show(c.Delete(CStr(shop))) & ", left: " & UBound(c.GetNameList())

Set k = CreateObject("Tallyra.QVClass")
region = k.Add("Region", 1)
Say "class Region: " & region & ", type " & k.GetType(region)
SayTable "classes", k.GetList()
' Rows from VBScript's 0, columns 1 (the class) and 2 (the content) as the component reads them.
ReDim props(0, 2)
props(0, 1) = region
props(0, 2) = "North"
Say "set property: " & Show(k.SetCompanyProp(group, props))
SayTable "properties of Group", k.GetCompanyProp(group)

Set s = CreateObject("Tallyra.QVSumCond")
tokens = region & vbTab & "=" & vbTab & "North"
sql = s.GetSql(tokens)
Say "sql: " & sql
Say "added condition: " & (s.Add("Northern", "-1" & vbTab & sql, tokens) > 0)
SayTable "conditions", s.GetList()
SayTable "companies of Northern", s.GetCompanyList("Northern")

Set t = CreateObject("Tallyra.QVTarget")
Say "no targets: " & Show(t.GetList())
Say "add: " & Show(t.Add("Sales", 3, "=A1", "=B1")) & " " & Show(t.Add("Costs", 4, "=C1", ""))
SayTable "targets", t.GetList()
Say "target names: VarType " & VarType(t.GetNameList())
Say "rename: " & Show(t.ReName("Sales", "Revenue", 3, "=A2", "=B2"))
' A record: this VBScript holds it, but has no user-defined types to read its fields with.
v = t.GetInfo("Revenue")
Say "record: VarType " & VarType(v)
On Error Resume Next
Say "field: " & v.sName
SayErr "field"
On Error GoTo 0
Say "delete: " & Show(t.Delete("Costs"))
SayTable "targets", t.GetList()
Done
