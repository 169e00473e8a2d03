/*
 * Serves a set of rows to automation clients as a recordset with a current position, a filter and
 * field objects. The rows do not change after construction; a filter just chooses which of them
 * are shown, and pos_ counts among the shown rows, with row_at translating it to a row of the
 * data. Field and Fields keep a reference to their recordset and ask it at the time of the call,
 * so they follow its moves and filters. Single values are read through current, which raises 3021
 * when pos_ is outside the shown rows.
 */
#include "recordset.hpp"

#include <algorithm>

#include "tallyra/error.hpp"

namespace tallyra::host {

namespace {

constexpr int32_t kNoCurrentRecord = 3021;

[[noreturn]] void no_current_record() {
    raise(kNoCurrentRecord, u"NuvCSReport.Recordset",
          u"Either BOF or EOF is True, or the current record has been deleted.");
}

// One field of the recordset: its value is the current record's, wherever the recordset has moved
// since (as an ADO field's is, so that a client takes its fields once and reads them every record).
class Field : public AutoObject<Field> {
  public:
    Field(Ref<Recordset> owner, size_t column) : owner_(std::move(owner)), column_(column) {}
    static const Interface<Field>& interface() {
        static const Interface<Field> i = Interface<Field>("Field", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A21}"))
                                              .get("Value", kDispIdValue, &Field::Value)
                                              .get("Name", 1, &Field::Name)
                                              .seal();
        return i;
    }
    // Without a current record (before the first, after the last) raises 3021.
    Variant Value() { return owner_->current(column_); }
    Text Name() { return owner_->data().columns[column_]; }

  private:
    Ref<Recordset> owner_;
    size_t column_;
};

// The fields of the recordset's current record.
class Fields : public AutoObject<Fields> {
  public:
    explicit Fields(Ref<Recordset> owner) : owner_(std::move(owner)) {}
    static const Interface<Fields>& interface() {
        static const Interface<Fields> i = Interface<Fields>("Fields", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A22}"))
                                               .get("Item", kDispIdValue, &Fields::Item, {P("Index")})
                                               .get("Count", 1, &Fields::Count)
                                               .seal();
        return i;
    }
    ObjectRef Item(Variant Index) { return owner_->Fields(std::move(Index)); }
    int32_t Count() { return static_cast<int32_t>(owner_->data().columns.size()); }

  private:
    Ref<Recordset> owner_;
};

}  // namespace

int RowSet::column(TextView name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (equals_nocase(columns[i], name)) return static_cast<int>(i);
    return -1;
}

// The rows are held as const, which keeps the row numbers stored in view_ and indexes_ valid for
// as long as the recordset lives.
Recordset::Recordset(RowSet data) : data_(std::make_shared<const RowSet>(std::move(data))) {}

const Interface<Recordset>& Recordset::interface() {
    static const Interface<Recordset> i =
        Interface<Recordset>("Recordset", Guid::parse("{3E0F6B61-2B8C-4D0A-9E57-0B4D4F6A1A20}"))
            .get("Collect", kDispIdValue, &Recordset::Collect, {P("Index")})
            .get("EOF", 1, &Recordset::AtEnd)
            .get("BOF", 2, &Recordset::AtBeginning)
            .get("RecordCount", 3, &Recordset::RecordCount)
            .method("MoveFirst", 4, &Recordset::MoveFirst)
            .method("MoveNext", 5, &Recordset::MoveNext)
            .method("MovePrevious", 6, &Recordset::MovePrevious)
            .method("MoveLast", 7, &Recordset::MoveLast)
            .get("Fields", 8, &Recordset::Fields, {P("Index").opt()})
            .get("Filter", 9, &Recordset::GetFilter)
            .put("Filter", 9, &Recordset::PutFilter, {P("Criteria")})
            .method("Close", 10, &Recordset::Close)
            .method("GetRows", 11, &Recordset::GetRows,
                    {P("Rows").def(int32_t{-1}), P("Start").opt(), P("Fields").opt()})
            .seal();
    return i;
}

void Recordset::MoveFirst() {
    pos_ = 0;
}

void Recordset::MoveNext() {
    if (AtEnd()) no_current_record();
    ++pos_;
}

void Recordset::MovePrevious() {
    if (pos_ < 0) no_current_record();
    --pos_;
}

void Recordset::MoveLast() {
    // With no rows shown this gives -1, the position before the first, where current raises;
    // MoveFirst gives 0 then, which is past the end and raises there too.
    pos_ = static_cast<int64_t>(shown()) - 1;
}

size_t Recordset::column_of(const Variant& index) const {
    // A text is taken as a name even if it consists of digits; a number is a zero-based position.
    if (index.is_text() || index.is_object()) {
        Text name = to_text(index);
        int c = data_->column(name);
        if (c < 0)
            raise(3265, u"NuvCSReport.Recordset",
                  u"Item cannot be found in the collection corresponding to the requested name or ordinal: " + name + u".");
        return static_cast<size_t>(c);
    }
    int32_t n = to_long(index);
    if (n < 0 || static_cast<size_t>(n) >= data_->columns.size())
        raise(3265, u"NuvCSReport.Recordset",
              u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
    return static_cast<size_t>(n);
}

const Variant& Recordset::current(size_t column) const {
    if (pos_ < 0 || pos_ >= static_cast<int64_t>(shown())) no_current_record();
    return (*data_)[row_at(pos_)][column];
}

ObjectRef Recordset::Fields(Variant Index) {
    // host:: is needed, as the plain name Fields means this member function here. With an Index
    // the column is looked up at once, so an unknown name raises 3265 now and not when the value
    // is read.
    if (Index.is_missing()) return ObjectRef(new host::Fields(Ref<Recordset>(this)));
    return ObjectRef(new Field(Ref<Recordset>(this), column_of(Index)));
}

Variant Recordset::GetRows(int32_t Rows, Variant Start, Variant Fields) {
    constexpr int32_t kBadArgument = 3001;
    auto bad = [](const char16_t* what) {
        raise(kBadArgument, u"NuvCSReport.Recordset",
              Text(u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with "
                   u"one another: ") +
                  what);
    };
    if (Rows < -1) bad(u"Rows");
    // The new position is kept in from until the arguments are checked, so a refused call leaves
    // pos_ where it was.
    int64_t from = pos_;
    if (!Start.is_missing()) {
        switch (to_long(Start)) {
            case 0:
                break;
            case 1:
                from = 0;
                break;
            case 2:
                from = static_cast<int64_t>(shown()) - 1;
                break;
            default:
                bad(u"Start");
        }
    }
    std::vector<size_t> columns;
    if (Fields.is_missing()) {
        for (size_t c = 0; c < data_->columns.size(); ++c) columns.push_back(c);
    } else if (Fields.is_array()) {
        if (Fields.array().element_type() == VarType::Byte) bad(u"Fields");
        for (const Variant& f : Fields.array().elements()) columns.push_back(column_of(f));
    } else {
        columns.push_back(column_of(Fields));
    }
    if (from < 0 || from >= static_cast<int64_t>(shown())) no_current_record();
    pos_ = from;
    int64_t left = static_cast<int64_t>(shown()) - pos_;
    // With 10 rows shown, pos_ at 7 and Rows 5, 3 records are left and 3 are delivered; pos_ then
    // becomes 10, past the last. Rows of -1 asks for all that are left.
    int64_t count = Rows == -1 ? left : std::min<int64_t>(Rows, left);
    Array out(VarType::Variant,
              {Bound{0, static_cast<int32_t>(columns.size())}, Bound{0, static_cast<int32_t>(count)}});
    auto values = out.elements();
    size_t at = 0;
    for (int64_t r = 0; r < count; ++r) {
        auto row = (*data_)[row_at(pos_ + r)];
        // The field varies fastest: with 2 columns the second record's values go to places 2 and
        // 3.
        for (size_t c : columns) fill_in_place(values[at++], [&] { return row[c]; });
    }
    pos_ += count;
    return Variant(std::move(out));
}

Variant Recordset::Collect(Variant Index) {
    return current(column_of(Index));
}

void Recordset::PutFilter(Variant Criteria) {
    Text text = Criteria.is_empty() || Criteria.is_null() ? Text() : to_text(Criteria);
    // The number 0 clears the filter. A number such as 5 goes on as text and is parsed like one,
    // so it is refused for lack of a comparison operator. Empty and Null count as a blank text.
    bool none = Criteria.type() != VarType::String && !Criteria.is_empty() && !Criteria.is_null()
                    ? to_long(Criteria) == 0
                    : false;
    Filter f = none ? Filter() : Filter::parse(text);
    // Parsing and binding come before the members change, so a text that fails in either leaves
    // the former filter in force.
    f.bind(data_->columns);
    filter_text_ = none ? Variant(int32_t{0}) : Variant(text);
    pos_ = 0;
    if (f.selects_all()) {
        all_ = true;
        view_.clear();
        return;
    }
    std::vector<size_t> view;
    auto required = f.required_numbers();
    if (!required.empty()) {
        // The first required pair is enough to narrow the rows; matches still checks the whole
        // filter. With FRptGroupID=12 And FYear=2004, the rows having 12 in the first column are
        // looked up and FYear is tested on those.
        auto [column, number] = required.front();
        auto& index = indexes_[column];
        // Filled when a filter first needs this column and reused by later ones. Values without a
        // numeric reading are left out, as they can equal no number.
        if (index.empty())
            for (size_t r = 0; r < data_->size(); ++r)
                if (auto n = numeric_reading((*data_)[r][column])) index.emplace(*n, r);
        auto [from, to] = index.equal_range(number);
        for (auto it = from; it != to; ++it)
            if (f.matches((*data_)[it->second])) view.push_back(it->second);
        std::sort(view.begin(), view.end());  // the order delivered, whatever the index's
    } else {
        for (size_t r = 0; r < data_->size(); ++r)
            if (f.matches((*data_)[r])) view.push_back(r);
    }
    view_ = std::move(view);
    all_ = false;
}

}  // namespace tallyra::host
