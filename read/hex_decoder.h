// The hexadecimal digit stream of a raster's sample text, decoded into rows.
//
// The text is one stream of digits in which spaces, CRs and LFs may stand
// anywhere, even between the two digits of a byte. Every other byte takes a
// digit's place: "0" to "9", "A" to "F" and "a" to "f" by their values, any
// other byte as 0. Decoding goes through a 256-entry class table, so the hot
// loop takes each byte with one look-up and no branch of its own.
#pragma once

#include <cstdint>

namespace zv {

// One row being filled from text that arrives in blocks. A row always takes
// an even number of digits, so no half byte is carried into the next row.
struct HexRow {
    uint8_t* bytes = nullptr;   // the row buffer; room for digitsWanted / 2 bytes
    uint32_t digitsWanted = 0;  // 2 × bytes per row
    uint32_t digits = 0;        // digits taken so far
    uint8_t pendingHigh = 0;    // high half of a byte whose low half is still to come

    bool complete() const { return digits >= digitsWanted; }
};

// Begins a new row of digitsWanted digits in bytes.
inline void startHexRow(HexRow& row, uint8_t* bytes, uint32_t digitsWanted) {
    row.bytes = bytes;
    row.digitsWanted = digitsWanted;
    row.digits = 0;
    row.pendingHigh = 0;
}

// Takes bytes from text until the row is complete or the text is used up,
// writing only inside the row's digitsWanted / 2 bytes. Returns the number
// of bytes taken; the bytes after them belong to the next row.
uint32_t decodeHexText(HexRow& row, const uint8_t* text, uint32_t length);

}  // namespace zv
