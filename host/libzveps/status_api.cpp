// The statuses' table and words at the library's boundary.
#include <cstdlib>

#include <zvfeps/zveps.h>

#include "guarded.h"
#include "record_block.h"
#include "shown_text.h"
#include "status_table.h"
#include "status_text.h"

extern "C" {

// The count is optional: a caller who passes null still gets the address of the first entry.
const ZvepsStatusEntry* zvepsStatuses(size_t* count) {
    const auto table = zveps::statusTable();
    if (count != nullptr) *count = table.size();
    return table.data();
}

// Null for a status the table does not hold. The words belong to the table, so unlike the texts
// below they must not go to zvepsFreeText.
const char* zvepsStatusWords(int32_t status) {
    const ZvepsStatusEntry* entry = zveps::statusEntry(status);
    return entry != nullptr ? entry->words : nullptr;
}

// Pairs with the malloc in copyText, which makes the texts handed out below.
void zvepsFreeText(char* text) { std::free(text); }

// A null text is shown as an empty one, so the caller still gets a string to free.
char* zvepsShownText(const char* text) {
    return zveps::guarded<char*>(
        nullptr, [&] { return zveps::copyText(zveps::shownText(text != nullptr ? text : "")); });
}

char* zvepsStatusReason(int32_t status) {
    return zveps::guarded<char*>(nullptr,
                                 [&] { return zveps::copyText(zveps::statusReason(status)); });
}

char* zvepsPixelLimitReason(int32_t format, int64_t width, int64_t height, uint32_t limit) {
    return zveps::guarded<char*>(nullptr, [&] {
        return zveps::copyText(zveps::pixelLimitReason(format, width, height, limit));
    });
}

}  // extern "C"
