// The pattern matching of stored conditions.
#include "frame/engine/internal.hpp"

namespace tallyra::engine {

namespace {

// Letters of ASCII fold here; others through the platform's case folding.
char16_t fold1(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    return fold_case_unit(c);
}

// Where the token of p at pi ends: a set [...] runs to its ], anything else (a lone [ too) is one unit.
size_t token_end(TextView p, size_t pi) {
    if (p[pi] != u'[') return pi + 1;
    size_t close = p.find(u']', pi + 1);
    return close == TextView::npos ? pi + 1 : close + 1;
}

// Whether the one-character token of p at pi accepts vc; next is set to the token's end.
bool token_accepts(TextView p, size_t pi, char16_t vc, size_t& next) {
    char16_t pc = p[pi];
    next = pi + 1;
    if (pc == u'?') return true;
    if (pc == u'#') return is_digit_unit(vc);
    if (pc == u'[') {
        size_t close = p.find(u']', pi + 1);
        if (close == TextView::npos) return fold1(vc) == u'[';  // a lone [ stands for itself
        next = close + 1;
        TextView set = p.substr(pi + 1, close - pi - 1);
        bool negate = !set.empty() && set[0] == u'!';
        if (negate) set.remove_prefix(1);
        bool hit = false;
        char16_t f = fold1(vc);
        for (size_t k = 0; k < set.size() && !hit; ++k) {
            if (k + 2 < set.size() && set[k + 1] == u'-') {
                char16_t lo = fold1(set[k]), hi = fold1(set[k + 2]);
                hit = (f >= lo && f <= hi) || (vc >= set[k] && vc <= set[k + 2]);
                k += 2;
            } else {
                hit = fold1(set[k]) == f;
            }
        }
        return hit != negate;
    }
    return fold1(pc) == fold1(vc);
}

// Every token but * takes exactly one character, so on a mismatch only the latest * needs to
// take one more character: no other backtracking point can lead to a match the latest one misses.
// That keeps the work at value length times pattern length at worst, whatever the number of stars.
bool like_match(TextView v, TextView p) {
    // The tokens after the last * take one character each, so they must match the value's end:
    // checked first, which refuses a value that cannot end as the pattern does without trying
    // every place the stars could take, and leaves a pattern that ends in *.
    size_t last_star = TextView::npos, tail_tokens = 0;
    for (size_t i = 0; i < p.size(); i = p[i] == u'*' ? i + 1 : token_end(p, i)) {
        if (p[i] == u'*') {
            last_star = i;
            tail_tokens = 0;
        } else {
            ++tail_tokens;
        }
    }
    if (last_star != TextView::npos) {
        if (tail_tokens > v.size()) return false;
        size_t vi = v.size() - tail_tokens;
        for (size_t pi = last_star + 1; pi < p.size(); ++vi) {
            size_t next;
            if (!token_accepts(p, pi, v[vi], next)) return false;
            pi = next;
        }
        v = v.substr(0, v.size() - tail_tokens);
        p = p.substr(0, last_star + 1);
    }
    size_t vi = 0, pi = 0;
    size_t star_p = TextView::npos, star_v = 0;
    while (vi < v.size()) {
        if (pi < p.size() && p[pi] == u'*') {
            while (pi < p.size() && p[pi] == u'*') ++pi;
            star_p = pi;
            star_v = vi;
            continue;
        }
        size_t next;
        if (pi < p.size() && token_accepts(p, pi, v[vi], next)) {
            pi = next;
            ++vi;
            continue;
        }
        if (star_p == TextView::npos) return false;
        pi = star_p;
        vi = ++star_v;
        // A plain character after the star: the star takes everything up to its next occurrence.
        if (pi < p.size() && p[pi] != u'?' && p[pi] != u'#' && p[pi] != u'[') {
            char16_t want = fold1(p[pi]);
            while (vi < v.size() && fold1(v[vi]) != want) ++vi;
            star_v = vi;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size();
}

}  // namespace

bool like_pattern(TextView value, TextView pattern) {
    return like_match(value, pattern);
}
}  // namespace tallyra::engine
