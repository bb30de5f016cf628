/*
 * Makes lower-case keys for sorting and searching lists, and picks the rows that hold a query.
 * Plain ASCII is handled byte by byte; other text goes through QString, whose case rules cover
 * accented letters.
 */
#include "widgets/list_text.h"

#include <algorithm>

namespace {

bool isAscii(const std::string& text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass
    // as below 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isQtSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

namespace ListText {

std::string lower(const std::string& text)
{
    if (!isAscii(text))
        return QString::fromStdString(text).toLower().toStdString();
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

std::string trimmedLower(const std::string& text)
{
    if (!isAscii(text))
        return QString::fromStdString(text).toLower().trimmed().toStdString();
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isQtSpace(text[begin]))
        ++begin;
    // For "  AB " begin is 2 and end becomes 4, giving "ab"; a blank text leaves both equal and
    // gives an empty key.
    while (end > begin && isQtSpace(text[end - 1]))
        --end;
    return lower(text.substr(begin, end - begin));
}

QString lowerQ(const std::string& text)
{
    return QString::fromStdString(lower(text));
}

std::vector<std::size_t> matchingRows(const std::vector<QString>& searchTexts, const QString& query)
{
    std::vector<std::size_t> rows;
    rows.reserve(searchTexts.size());
    for (std::size_t i = 0; i < searchTexts.size(); ++i) {
        if (query.isEmpty() || searchTexts[i].contains(query))
            rows.push_back(i);
    }
    return rows;
}

} // namespace ListText
