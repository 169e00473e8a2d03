' The consolidation report server through CsRpt: lists handed back in by-reference arrays.
Dim cs, ok, groups, currencies, deleted, found, n
Set cs = CreateObject("Tallyra.CsRpt")
ok = cs.GetLocalRptList(groups)
Say "groups: " & Show(ok) & ", VarType " & VarType(groups)
ok = cs.GetLocalCurrencyInfo(currencies)
Say "currencies: " & Show(ok) & ", VarType " & VarType(currencies)
ok = cs.GetDelCsRptSampleList(deleted)
Say "deleted samples: " & Show(ok) & ", " & Show(deleted)
Say "delete sample of group 2: " & Show(cs.DelCsSample(2, True))
ok = cs.GetDelCsRptSampleList(deleted)
Say "deleted samples into a new variable: " & Show(ok) & ", " & Show(deleted)
' Passed in, the list of groups is the member's to extend with the deleted sample's group.
ok = cs.GetDelCsRptSampleList(groups)
Say "deleted samples after the groups: " & Show(ok) & ", VarType " & VarType(groups)
On Error Resume Next
n = UBound(groups)
SayErr "UBound of records"
On Error GoTo 0
ok = cs.GetExistCsRpt(2026, 1, #2026-01-31#, 1, found)
Say "filed reports of January 2026: " & Show(ok) & ", " & Show(found)
Say "sample of group 1: " & Show(cs.GetCsSampleQvs(1))
Say "profile value: " & Show(cs.ReadProfileValue("NoSuchKey"))
On Error Resume Next
n = cs.GetLocalRptList()
SayErr "no variable to hand the list back in"
Done
