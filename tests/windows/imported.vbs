' A home imported from a Jet system database by tallyra.exe: its reports, their passwords, the
' company tree, a condition's companies and a filed report, read late-bound from VBScript.
Dim rpts, companies, conditions, templates, list, filed
Set rpts = CreateObject("Tallyra.QVRpts")
Say "reports " & rpts.Count
Say "manager " & rpts.GetRptManagerPW("月报") & ", super " & rpts.GetRptSuperPW("月报") & ", rights " & rpts.GetRptPerm("月报")
Say "quarterly " & rpts.GetRptManagerPW("QUARTERLY") & " " & rpts.Item("Quarterly").Path
Set companies = CreateObject("Tallyra.QVCompany")
Say "company " & companies.GetID("北京分公司") & " " & companies.GetID("shanghai") & " " & companies.GetIDFromNum("010101")
Set conditions = CreateObject("Tallyra.QVSumCond")
list = conditions.GetCompanyList("北方公司")
Say "condition " & list(1, 2)
Set templates = CreateObject("Tallyra.QVTemplate")
list = templates.GetSumFormula("资产负债表")
Say "formulas " & UBound(list, 1) & " " & list(1, 3)
filed = templates.GetCompanyRpt(2, 1, 2024, 1)
Say "filed " & (UBound(filed(1)) + 1) & " bytes, password " & filed(3)
Say "new company " & companies.Add("新公司", "77", "总公司")
Done
