#pragma once
// Which printer a record, an SPC device or a run is about. A printer keeps
// its place on the bus (bus number and port chain) while it restarts in its
// other forms and modes on the same port, so the place is what ties the
// printer's SPC row, its DFU rows and its returns after each restart
// together. The serial number string, where the printer has one, tells
// another printer plugged into the same port apart.

#include <string>
#include <string_view>

namespace velmora::device {

struct PRINTERIDENTITY {
    std::string strPlace;  // "<bus>-<port chain>", e.g. "1-2.3"; empty when unknown
    std::string strSerial; // empty when the printer has none or it was not read

    bool IsKnown() const { return !strPlace.empty(); }
    // Same place, and the same serial where both sides know one.
    bool SameAs(const PRINTERIDENTITY& other) const;
    // "1-2.3" or "1-2.3, serial VP000001", for messages and the CLI's list.
    std::string Text() const;
};

// The place an interface path carries: "usb-1-2.3-if0" gives "1-2.3".
// Empty for a path of another shape.
std::string PlaceFromPath(std::string_view strPath);

// A place as the technician writes it ("1-2.3"): a bus number, a dash and
// port numbers separated by dots.
bool IsPlace(std::string_view strText);

} // namespace velmora::device
