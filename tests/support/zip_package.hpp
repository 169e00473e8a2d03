// Spreadsheet packages made in the test itself, part by part, for the files no spreadsheet program
// writes: bombs, crafted counts, unusual spellings. A minimal workbook around the given sheet
// unless the parts say otherwise.
#pragma once

#include <zip.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace tallyra::test {

// The parts of a one-sheet workbook whose sheet data is sheet_data and whose shared strings part
// (at strings_part, when not empty) holds strings. The reader matches elements by their local name
// and relationships by the last segment of their type, so the parts carry no namespaces.
inline std::map<std::string, std::string> workbook_parts(const std::string& sheet_data, const std::string& strings = "",
                                                         const std::string& strings_part = "xl/sharedStrings.xml") {
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] = R"(<?xml version="1.0"?><Types/>)";
    parts["_rels/.rels"] =
        R"(<Relationships><Relationship Id="r1" Type="officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    parts["xl/workbook.xml"] = R"(<workbook><sheets><sheet name="S" sheetId="1" r:id="s1"/></sheets></workbook>)";
    parts["xl/_rels/workbook.xml.rels"] =
        R"(<Relationships><Relationship Id="s1" Type="worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="s2" Type="sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
    parts["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>";
    if (!strings_part.empty() && !strings.empty()) parts[strings_part] = "<sst>" + strings + "</sst>";
    return parts;
}

// The zip package of the parts, deflated, as bytes.
inline std::vector<uint8_t> zip_package(const std::map<std::string, std::string>& parts) {
    TempDir dir;
    std::string file = (dir.path() / "package.zip").string();
    int error = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("cannot make a zip package");
    for (const auto& [name, text] : parts) {
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("cannot add " + name + " to a zip package");
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("cannot write a zip package");
    return file_bytes(file);
}

}  // namespace tallyra::test
