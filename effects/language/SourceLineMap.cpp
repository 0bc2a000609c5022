/*
 * Records one origin per written line in call order, so an entry's index is its 0-based written
 * line. Each distinct file name is stored once, and origins refer to it by index.
 */
#include "effects/language/SourceLineMap.h"

namespace Corvane::Effects {

void SourceLineMap::Add(const std::string& file, int line)
{
    // Lines come file by file: the last file is nearly always the one asked for.
    size_t index = _files.size();
    // The emptiness test has to come first: back() on an empty vector is undefined.
    if (!_lines.empty() && *_files[_lines.back().file] == file)
        index = _lines.back().file;
    else
    {
        for (size_t i = 0; i < _files.size(); ++i)
        {
            if (*_files[i] == file)
            {
                index = i;
                break;
            }
        }
        if (index == _files.size())
            _files.push_back(std::make_unique<std::string>(file));
    }
    _lines.push_back(Origin{index, line});
}

bool SourceLineMap::Find(int writtenLine, const std::string*& file, int& line) const
{
    if (writtenLine < 0 || static_cast<size_t>(writtenLine) >= _lines.size())
        return false;
    const Origin& origin = _lines[static_cast<size_t>(writtenLine)];
    file = _files[origin.file].get();
    line = origin.line;
    return true;
}

}
