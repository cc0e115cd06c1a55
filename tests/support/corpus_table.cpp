/*
 * Loads a tab-separated corpus table as maps from column name to text, pairing each line with the
 * header by position.
 */
#include "support/corpus_table.h"

#include <fstream>
#include <sstream>

#include "support/test_core.h"

namespace jx {
namespace test {

std::vector<TableRow> ReadCorpusTable(const std::string& relative)
{
    std::vector<TableRow> rows;
    std::ifstream in(CorpusPath(relative));
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) {
            cols.push_back(col);
        }
        // The first line that yields columns becomes the header, so blank lines before it are
        // passed over. Later blank lines give empty rows.
        if (header.empty()) {
            header = cols;
            continue;
        }
        TableRow row;
        for (size_t i = 0; i < header.size() && i < cols.size(); ++i) {
            row[header[i]] = cols[i];
        }
        rows.push_back(row);
    }
    return rows;
}

std::string Column(const TableRow& row, const char* name)
{
    auto it = row.find(name);
    return it == row.end() ? std::string() : it->second;
}

}  // namespace test
}  // namespace jx
