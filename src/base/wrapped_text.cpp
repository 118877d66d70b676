/*
 * Fills lines greedily, word by word, counting bytes; any white space in the note becomes a single
 * space or a line break.
 */
#include "base/wrapped_text.hpp"

#include <sstream>

std::string wrappedNote(const std::string& note, std::size_t width)
{
    std::string text = "  -";
    std::size_t column = text.size();
    std::istringstream words(note);
    for (std::string word; words >> word;) {
        // The 1 is the space before the word.
        if (column + 1 + word.size() > width) {
            text += "\n   ";
            column = 3;
        }
        text += " " + word;
        column += 1 + word.size();
    }
    return text + "\n";
}
