#include "frame/rows.hpp"

namespace tallyra::frame {

bool seek_name(engine::Cursor& c, const Text& name) {
    c.set_index("SecondKey");
    Variant key(name);
    return c.seek(std::span(&key, 1));
}

void save_row(engine::Cursor& c) {
    try {
        c.update();
    } catch (...) {
        c.cancel_update();
        throw;
    }
}

Variant list_of(engine::Cursor& rows, std::initializer_list<const char16_t*> fields) {
    if (rows.eof()) return Variant();
    int32_t n = rows.record_count();
    auto columns = static_cast<int32_t>(fields.size());
    Array a = columns == 1 ? Array::vector(VarType::Variant, 1, n)
                           : Array(VarType::Variant, {Bound{1, n}, Bound{1, columns}});
    rows.move_first();
    for (int32_t row = 1; !rows.eof(); ++row, rows.move_next()) {
        int32_t col = 1;
        for (const char16_t* f : fields) {
            if (columns == 1)
                a.set({row}, rows.field(f));
            else
                a.set({row, col++}, rows.field(f));
        }
    }
    return a;
}

}  // namespace tallyra::frame
