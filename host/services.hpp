// The reference host's services, each reached by its ProgID like the product's own.
#pragma once

#include <map>

#include "tallyra/dispatch.hpp"

namespace tallyra::host {

// NuvBase.SecurityInfo: answers whether the user a properties string describes holds a right.
class SecurityInfo : public AutoObject<SecurityInfo> {
  public:
    static const Interface<SecurityInfo>& interface();
    // A disabled account raises -2147205111; a user the host does not know holds no right.
    bool AccessCheck(Variant& PropsString, Variant& AppID, Variant& Flags, Variant& RightCode);
};

// Pellmar.ShareProps: the property group of each process.
class ShareProps : public AutoObject<ShareProps> {
  public:
    static const Interface<ShareProps>& interface();
    Variant getproperty(int32_t& ProcessID, Text& Name);
    void setproperty(int32_t& ProcessID, Text& Name, Variant& Value);
};

// Z4RESLOADER.Loader: texts by key from resources/<base>.<language>.json; a key the file lacks
// comes back as it is.
class Loader : public AutoObject<Loader> {
  public:
    static const Interface<Loader>& interface();
    Text GetResFileBaseName() { return base_; }
    void PutResFileBaseName(Text v) { base_ = std::move(v); }
    Text GetLanguageID() { return language_; }
    void PutLanguageID(Text v) { language_ = std::move(v); }
    Text LoadString(Text key);

  private:
    Text base_, language_;
};

// Z4LangInfo.LangInfo
class LangInfo : public AutoObject<LangInfo> {
  public:
    static const Interface<LangInfo>& interface();
    Text CurrentLanguage();
};

// The application-wide error reporter: each report goes to the operators' message sink.
class ErrorReporter : public AutoObject<ErrorReporter> {
  public:
    static const Interface<ErrorReporter>& interface();
    void Report(Variant& Error, Variant& Args);
    int32_t Count() { return count_; }
    Text LastReport() { return last_; }

  private:
    int32_t count_ = 0;
    Text last_;
};

// A keyed bag of values; keys compare without regard to letter case.
class ValueBag : public AutoObject<ValueBag> {
  public:
    static const Interface<ValueBag>& interface();
    void SetField(Text Key, Variant Value);
    Variant GetField(Text Key, Variant Default);
    Variant Item(Text Key);
    int32_t Count() { return static_cast<int32_t>(values_.size()); }
    bool Exists(Text Key);

  private:
    std::map<Text, std::pair<Text, Variant>> values_;  // folded key -> key, value
};

// A list of bags with an index range.
class ValueList : public AutoObject<ValueList> {
  public:
    static const Interface<ValueList>& interface();
    int32_t FirstIndex() { return 1; }
    int32_t LastIndex() { return static_cast<int32_t>(items_.size()); }
    Variant Item(int32_t Index);
    void Add(Variant Item);

  private:
    std::vector<Variant> items_;
};

}  // namespace tallyra::host
