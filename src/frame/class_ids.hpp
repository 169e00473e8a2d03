// Identities of the type library, its classes and their dispatch interfaces. They never change:
// clients and the registry hold them.
#pragma once

#include "frame/edition.hpp"
#include "tallyra/object.hpp"

namespace tallyra::frame::ids {

// The three identities of one exposed class, kept as text and turned into a Guid when asked for.
// Both interface identities sit side by side so that one build option picks between them, while
// the class identity is shared by the editions.
struct ClassIds {
    const char* clsid;
    const char* iid;         // current edition
    // May equal iid: kQVUsers holds the same text in both fields, so its interface identity does
    // not change with the edition, while that of kCsRpt does.
    const char* compat_iid;  // compatibility edition
};
inline constexpr const char* kLibId = "{8BBC274F-6759-4F75-BDBE-31B63D9CEB1E}";
inline constexpr ClassIds kQVUsers{"{C20DC8F3-CE96-450C-A601-DCFE8DD37BB6}",
                                   "{A6062166-EEB7-4128-81C9-1F36C5B6DFB1}",
                                   "{A6062166-EEB7-4128-81C9-1F36C5B6DFB1}"};
inline constexpr ClassIds kQVUser{"{96233900-B87A-404F-A16B-B1F8C54500F1}",
                                  "{0C7EF212-B496-4166-B10D-DA45CFFD6981}",
                                  "{EEBD2B0F-067F-4B21-AEB0-5D18A7032CD8}"};
inline constexpr ClassIds kQVRpts{"{3C5BD971-E87D-4580-A530-FC912719F74C}",
                                  "{2C90CE1E-C89E-4B91-86C0-B9D43C921339}",
                                  "{24882B39-4AB0-4940-ACC2-5367C92B91EA}"};
inline constexpr ClassIds kQVRpt{"{D39D8FED-3939-4CA3-AC9F-8E923B68C8F2}",
                                 "{D2975664-8955-45F9-9D30-F921194B098B}",
                                 "{BB0FC319-D2FB-4FD0-BB7B-9C4F71CFBE5F}"};
inline constexpr ClassIds kQVCompany{"{C800F778-2885-42B7-939E-FD98E41311E7}",
                                     "{20A9D8F6-FB86-4C58-A3E2-CBD60376955F}",
                                     "{B1BA8479-ACA1-4F95-8B94-E58365F35F2C}"};
inline constexpr ClassIds kQVClass{"{4C1ADA76-C71F-4CE7-95CA-2082925DF750}",
                                   "{E5C4DAF7-D6A0-42EB-9768-E256EBD33DCB}",
                                   "{89A60FE1-005C-4815-BEA4-5E0D9DF677EC}"};
inline constexpr ClassIds kQVSumCond{"{D2B02528-322D-4962-9506-BAC65A95EBC2}",
                                     "{B11B3335-FF51-444E-AB4F-E9147097269B}",
                                     "{9735E9E1-7797-4FA1-9267-EF66566582D2}"};
inline constexpr ClassIds kQVTarget{"{4977F60E-C0EF-4F56-91D6-00A2DE761A12}",
                                    "{5FA0C1AB-E91A-4E9F-A8F8-D0C3B7CFA5A9}",
                                    "{EEBB4E51-38AD-48B6-8F38-070F3BCE8485}"};
inline constexpr ClassIds kQVTemplate{"{047A87F7-146C-4C2E-B79D-92FE61825B40}",
                                      "{1F5D2DAE-BA33-4CEC-8890-5BB9BA63FDDB}",
                                      "{FABFE4C3-89C8-4E35-A78D-612959B37FE6}"};
inline constexpr ClassIds kCsRpt{"{798F6500-1744-48B4-89C0-98B19E6D5A9A}",
                                 "{42C066F9-3A3B-45A3-A2C6-03B14FAA9300}",
                                 "{4EAB26C2-A00B-48B6-8CEA-036D965FE97D}"};
// The consolidation class has a class identity of its own in the compatibility edition.
inline constexpr const char* kCsRptCompatClsid = "{E207CE12-B7FA-4BC6-9D8E-FA7557FFC24A}";

// The host foundation library's keyed value bag, created by its class identity.
inline constexpr const char* kValueBagClsid = "{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1B06}";

// Picks by kEdition, a compile-time constant, so one build answers the same identity on every
// call. A client that was built against the other edition's identity asks for a different
// interface, except where the two texts are equal.
inline Guid iid(const ClassIds& c) {
    return Guid::parse(kEdition == Edition::Compat ? c.compat_iid : c.iid);
}
// Does not look at the edition. For kCsRpt it therefore answers the same class identity in both
// builds; code that needs the compatibility edition's own one has to take kCsRptCompatClsid
// itself.
inline Guid clsid(const ClassIds& c) {
    return Guid::parse(c.clsid);
}

}  // namespace tallyra::frame::ids
