' A home imported from a Jet system database by tallyra.exe: its reports, their passwords, the
' company tree, a condition's companies and a filed report, read late-bound from VBScript. The
' Chinese names come from the component's own lists (this script engine makes no such text itself)
' and go back to it as keys.
Dim rpts, companies, conditions, templates, names, list, filed, monthly, r, i, line
Set rpts = CreateObject("Tallyra.QVRpts")
Say "reports " & rpts.Count
For Each r In rpts
    Say "report " & r.Name & " | " & r.Path & " | " & r.Owner
Next
monthly = rpts.Item(3).Name
Say "manager " & rpts.GetRptManagerPW(monthly) & ", super " & rpts.GetRptSuperPW(monthly) & ", rights " & _
    rpts.GetRptPerm(monthly) & ", has super " & rpts.HasSPwd(monthly)
Say "quarterly " & rpts.GetRptManagerPW("QUARTERLY") & " " & rpts.Item("Quarterly").Path
Set companies = CreateObject("Tallyra.QVCompany")
names = companies.GetNameList()
line = "companies " & UBound(names) & ":"
For i = 1 To UBound(names)
    line = line & " " & names(i)
Next
Say line
Say "ids " & companies.GetID(names(2)) & " " & companies.GetID("SHANGHAI") & " " & companies.GetIDFromNum("010101")
Set conditions = CreateObject("Tallyra.QVSumCond")
list = conditions.GetList()
Say "condition " & list(1, 1) & " | " & list(1, 3)
list = conditions.GetCompanyList(list(1, 1))
Say "selects " & list(1, 1) & " " & list(1, 2)
Set templates = CreateObject("Tallyra.QVTemplate")
filed = templates.GetCompanyRpt(2, 1, 2024, 1)
Say "filed " & TypeName(filed(1)) & ", password " & filed(3)
Say "new company " & companies.Add("Fresh", "77", names(1))
Done
