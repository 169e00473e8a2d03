// The report server's filter parser: any text is parsed or refused with an automation error, and
// evaluating what it accepts raises nothing else; a key filter written the way the component writes
// it (a company number of any characters, its apostrophes doubled) selects exactly its own row.
#include "filter.hpp"
#include "input.hpp"

using namespace tallyra;
using namespace tallyra::host;

namespace {

const std::vector<Text> kColumns{u"FRptGroupID", u"FRptType", u"FCompanyNum", u"FCurrencyID",
                                 u"FYear",       u"FPeriod",  u"FDay",        u"FIsChecked"};

Text number(int32_t n) {
    return from_utf8(std::to_string(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    Text company = in.text();
    int32_t group = in.number<int32_t>(), currency = in.number<int32_t>(), year = in.number<int16_t>();
    std::vector<Variant> row{group, 1, company, currency, year, 6, make_date(2004, 5, 17), true};

    Text written;
    for (char16_t c : company) {
        written += c;
        if (c == u'\'') written += u'\'';
    }
    Filter key = Filter::parse(u" FRptGroupID=" + number(group) + u" and FCurrencyID=" + number(currency) +
                               u" and FRptType = 1 and FCompanyNum='" + written + u"' AND FYear=" + number(year) +
                               u" AND  FPeriod=6");
    key.bind(kColumns);
    if (!key.matches(row)) __builtin_trap();
    std::vector<Variant> other = row;
    other[2] = Variant(company + u"x");
    if (key.matches(other)) __builtin_trap();

    // The rest of the input as a filter text, mostly from the grammar's own characters.
    Text text;
    while (!in.empty()) {
        uint8_t b = in.byte();
        static constexpr const char16_t* kWords[] = {u" And ", u" Or ", u"FYear", u"FDay", u"FCompanyNum", u"Datepart(",
                                                     u"Month,", u"'2004-05-17'", u"''", u"FIsChecked"};
        if (b < 40)
            text += kWords[b % 10];
        else if (b < 200)
            text += u"=<>()-+*/,' 0123456789."[b % 23];
        else
            text += static_cast<char16_t>(b);
    }
    try {
        Filter f = Filter::parse(text);
        f.bind(kColumns);
        f.matches(row);
        f.required_numbers();
    } catch (const AutomationError&) {
    }
    return 0;
}
