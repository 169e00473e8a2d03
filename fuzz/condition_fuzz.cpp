// Summary conditions: any stored text is read without fault, and every condition the translator
// writes reads back to exactly the terms it was written from, whatever the values hold.
#include "input.hpp"
#include "organisation/condition.hpp"

using namespace tallyra;
using namespace tallyra::organisation;

namespace {

constexpr const char16_t* kComparisons[] = {u"=", u"<>", u"<", u">", u"<=", u">=", u"Like", u"Not Like"};

Text spelled(const char16_t* word, uint8_t letter_case) {
    Text t(word);
    for (auto& c : t)
        if (letter_case & 1) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // Any text as a stored condition or query part.
    Text raw = in.text();
    (void)parse_stored_condition(raw);
    (void)parse_condition_query(raw);

    // A condition of up to 4 terms written from known parts.
    size_t terms = 1 + in.byte() % 4;
    ConditionQuery expected;
    Text condition;
    for (size_t k = 0; k < terms; ++k) {
        if (k > 0) {
            bool is_or = (in.byte() & 1) != 0;
            expected.connectors.push_back(is_or ? Connector::Or : Connector::And);
            condition += u'\t' + spelled(is_or ? u"Or" : u"And", in.byte());
            condition += u'\t';
        }
        Term t;
        t.class_id = in.number<int32_t>();
        uint8_t op = in.byte() % 8;
        t.comparison = static_cast<Comparison>(op);
        t.value = in.text();
        for (auto& c : t.value)
            if (c == u'\t') c = u' ';  // a tab ends a token
        condition += from_utf8(std::to_string(t.class_id)) + u'\t' + spelled(kComparisons[op], in.byte()) + u'\t' +
                     t.value;
        expected.terms.push_back(std::move(t));
    }
    auto back = parse_condition_query(translate_condition(condition));
    if (!back || back->terms != expected.terms || back->connectors != expected.connectors) __builtin_trap();
    return 0;
}
