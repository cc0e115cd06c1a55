/*
 * Reads the tab-separated corpus manifest into rows keyed by the names in its first line. Each
 * later line is split, paired with the header by position and kept if its type matches the one
 * asked for.
 */
#include "support/corpus_manifest.h"

#include <fstream>
#include <sstream>

#include "support/test_core.h"

namespace jx {
namespace test {

namespace {

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) {
        cols.push_back(col);
    }
    return cols;
}

}  // namespace

std::string ManifestRow::Get(const std::string& column) const
{
    auto it = fields.find(column);
    return it == fields.end() ? std::string() : it->second;
}

double ManifestRow::GetNumber(const std::string& column) const
{
    const std::string text = Get(column);
    // Text that doesn't start with a number makes std::stod throw; only an empty or missing field
    // gives 0.
    return text.empty() ? 0.0 : std::stod(text);
}

std::vector<ManifestRow> ReadCorpusManifest(const std::string& type)
{
    std::vector<ManifestRow> rows;
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string line;
    if (!std::getline(in, line)) {
        return rows;
    }
    const std::vector<std::string> header = SplitTabs(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> cols = SplitTabs(line);
        std::map<std::string, std::string> fields;
        // The shorter of the two lists sets the limit: a short line lacks its last columns, and
        // surplus fields are dropped.
        for (size_t i = 0; i < header.size() && i < cols.size(); ++i) {
            fields[header[i]] = cols[i];
        }
        ManifestRow row(std::move(fields));
        if (type.empty() || row.Get("type") == type) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace test
}  // namespace jx
