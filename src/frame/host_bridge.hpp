// The component's way to the host session: named values of this process's property group in the
// host's shared-property store, and translation of user-visible texts into the login's language.
#pragma once

#include "tallyra/variant.hpp"

namespace tallyra::frame {

// The value (or object) stored under name for this process. A new store component per read, two
// getproperty calls per read; every failure reaches the caller.
Variant ReadSharedProperty(const Text& name);
Text GetPropsString();  // Empty gives the empty text, Null fails (94)
Text GetHostUserName();

// The text in the host login's language; never fails: on any failure the text comes back as it was.
Text TranslateText(const Text& text);
// The value of the entry name in PropsString, or the host's current language when PropsString is
// empty; the empty text when nothing is found.
Text ReadLanguageSetting(const Text& name);
// Releases the calling apartment's language objects, so that the next translation makes them again
// (with the language then in force). For a host that was replaced, and for tests.
void ResetLanguageObjects() noexcept;
// Removes the U+0020 blanks at the start (true) or the end (false) and answers how many.
int16_t CutBlanks(Text& text, bool from_start);

// Creates a host component and calls one member late-bound; the component is released on return.
Variant call_host(TextView progid, TextView member, std::span<Variant> args);

}  // namespace tallyra::frame
