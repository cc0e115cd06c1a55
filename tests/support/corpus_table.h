#ifndef JX_TEST_CORPUS_TABLE_H
#define JX_TEST_CORPUS_TABLE_H

#include <map>
#include <string>
#include <vector>

namespace jx {
namespace test {

// One line of a tab-separated table with a header line, by column name.
typedef std::map<std::string, std::string> TableRow;

// The lines of a tab-separated table of the corpus (e.g. "MANIFEST.tsv");
// empty when the corpus is missing.
std::vector<TableRow> ReadCorpusTable(const std::string& relative);

// A column of a row, empty when the row has none.
std::string Column(const TableRow& row, const char* name);

}  // namespace test
}  // namespace jx

#endif
