// The private registry reader the database lookup uses.
#pragma once

#include "tallyra/registry.hpp"
#include "tallyra/variant.hpp"

namespace tallyra::frame {

class Reg {
  public:
    // Creates or opens every key of SubKey below hkey and answers the deepest key's handle
    // (hkey itself for an empty path). A refused key raises the registry's error code.
    int32_t Create(int32_t hkey, Text SubKey, const Variant& Persist = Variant(true));
    // Reads one value by DataType: 1 text (a 255-byte buffer), 3 binary (into the byte array in
    // Itemvalue), 4 double word. Any other type answers false without reading. The registry's own
    // type is written back into DataType. Every failure answers false.
    bool GetValue(int32_t hkey, const Text& SubKey, const Text& ItemName, Variant& Itemvalue,
                  int32_t& DataType);
    // Cuts the first part off a key path at the first separator; position is 0 when there is none.
    void SplitFirstKey(Text& path, Text& part, int16_t& position, const Text& separator = u"\\");
    // The characters before the first NUL; a buffer without one raises 5.
    Text CutAtNul(const Text& buffer);
};

}  // namespace tallyra::frame
