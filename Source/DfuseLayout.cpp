#include "DfuseLayout.h"

namespace DfuseLayout
{

namespace
{
    /** Reads the pieces of a DfuSe memory layout string. Numbers may be preceded by blanks;
        a numeral too large for its field is an error, not a wrapped value. */
    class LayoutCursor
    {
    public:
        explicit LayoutCursor (const char* text) : pos (text) {}

        enum class Number { read, missing, tooLarge };

        const char* position() const noexcept { return pos; }
        void moveTo (const char* p) noexcept { pos = p; }

        /** "@", a name of one or more characters other than "/", then "/". */
        bool prefix()
        {
            if (*pos != '@')
                return false;

            auto* p = pos + 1;
            while (*p != 0 && *p != '/')
                ++p;

            if (p == pos + 1 || *p != '/')
                return false;

            pos = p + 1;
            return true;
        }

        bool literal (char c)
        {
            if (*pos != c)
                return false;

            ++pos;
            return true;
        }

        Number number (int base, juce::uint64 maximum, juce::uint64& value)
        {
            auto* p = pos;
            while (juce::CharacterFunctions::isWhitespace (*p))
                ++p;

            juce::uint64 v = 0;
            auto* digits = p;

            for (;; ++p)
            {
                const int digit = base == 16 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                                             : (juce::CharacterFunctions::isDigit (*p) ? *p - '0' : -1);
                if (digit < 0)
                    break;

                v = v * (juce::uint64) base + (juce::uint64) digit;

                if (v > maximum)
                    return Number::tooLarge;
            }

            if (p == digits)
                return Number::missing;

            value = v;
            pos = p;
            return Number::read;
        }

        bool character (char& c)
        {
            if (*pos == 0)
                return false;

            c = *pos++;
            return true;
        }

        bool separatorRun()
        {
            auto* p = pos;
            while (*p == ',' || *p == '/')
                ++p;

            if (p == pos)
                return false;

            pos = p;
            return true;
        }

    private:
        const char* pos;
    };
} // namespace

Outcome parse (const char* text, std::vector<Updater::MemDesc>& segments)
{
    LayoutCursor cursor (text != nullptr ? text : "");

    if (! cursor.prefix())
        return Outcome::noPrefix;

    using Number = LayoutCursor::Number;
    auto result = Outcome::noSegment;
    juce::uint32 address = 0;

    for (;;)
    {
        // An address group: "0x", a hexadecimal number, "/".
        juce::uint64 value = 0;
        const auto* groupStart = cursor.position();

        if (! cursor.literal ('0') || ! cursor.literal ('x'))
            break;

        const auto hexRead = cursor.number (16, 0xFFFFFFFFu, value);

        if (hexRead == Number::tooLarge)
            return Outcome::noSegment;

        if (hexRead == Number::missing || ! cursor.literal ('/'))
        {
            cursor.moveTo (groupStart);
            break;
        }

        address = (juce::uint32) value;

        // Segments, each "count*size" followed by a multiplier and a type letter, until one
        // is not followed by a separator run.
        for (;;)
        {
            const auto* segmentStart = cursor.position();
            juce::uint64 count = 0, size = 0;
            char multiplier = 0, type = 0;

            const auto countRead = cursor.number (10, 0xFFFFu, count);
            const auto sizeRead = countRead == Number::read && cursor.literal ('*')
                                      ? cursor.number (10, 0xFFFFFFFFu, size)
                                      : Number::missing;

            if (countRead == Number::tooLarge || sizeRead == Number::tooLarge)
                return Outcome::noSegment;

            if (sizeRead != Number::read || ! cursor.character (multiplier) || ! cursor.character (type))
            {
                cursor.moveTo (segmentStart);   // perhaps the next address group starts here
                break;
            }

            juce::uint64 bytes = size;

            switch (multiplier)
            {
                case 'B': break;
                case 'K': bytes <<= 10; break;
                case 'M': bytes <<= 20; break;
                default:  return Outcome::noSegment;
            }

            // A zero page size would make erasing repeat one page for ever; one past 32 bits would
            // wrap to a smaller size than the device means.
            if (bytes == 0 || bytes > 0xFFFFFFFFu)
                return Outcome::noSegment;

            const auto pageSize = (juce::uint32) bytes;

            if (type == 'g')
                segments.push_back ({ address, pageSize, (juce::uint16) count, type });

            result = Outcome::segmentsRead;
            address += (juce::uint32) count * pageSize;

            if (! cursor.separatorRun())
                return result;
        }
    }

    return result;
}

//==============================================================================
int findSegment (const std::vector<Updater::MemDesc>& segments, juce::uint32 address)
{
    int index = (int) segments.size() - 1;

    while (index > 0 && address < segments[(size_t) index].getBaseAdrs())
        --index;

    return index;
}

} // namespace DfuseLayout
