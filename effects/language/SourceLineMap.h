#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Effects {

// Where each line of a preprocessed text came from: the file and its line there, one entry per
// line the preprocessor wrote (included files put their own lines in place of the include).
// The file names are held here at fixed addresses, so source ranges may point at them for as long
// as the map lives.
class SourceLineMap
{
public:
    // The next written line came from this line (1-based) of this file.
    void Add(const std::string& file, int line);
    // The origin of a written line (0-based); false past the end.
    bool Find(int writtenLine, const std::string*& file, int& line) const;
    size_t Size() const { return _lines.size(); }
    bool Empty() const { return _lines.empty(); }

private:
    struct Origin
    {
        size_t file;
        int line;
    };

    std::vector<std::unique_ptr<std::string>> _files;
    std::vector<Origin> _lines;
};

}
