#ifndef JX_TEST_CORPUS_MANIFEST_H
#define JX_TEST_CORPUS_MANIFEST_H

#include <map>
#include <string>
#include <vector>

namespace jx {
namespace test {

// One row of the corpus manifest, by column name.
class ManifestRow {
public:
    explicit ManifestRow(std::map<std::string, std::string> columns) : fields(std::move(columns)) {}
    // The field, or "" when the row has no such column.
    std::string Get(const std::string& column) const;
    // The field as a number, or 0 when it is empty or missing.
    double GetNumber(const std::string& column) const;
    // The loader rules accept the file.
    bool Accepted() const { return Get("verdict") == "accept"; }

private:
    std::map<std::string, std::string> fields;
};

// The rows of MANIFEST.tsv in the corpus folder whose type is type ("mod",
// "it", "wav"), or every row for an empty type. Empty when the corpus is
// missing.
std::vector<ManifestRow> ReadCorpusManifest(const std::string& type = "");

}  // namespace test
}  // namespace jx

#endif
