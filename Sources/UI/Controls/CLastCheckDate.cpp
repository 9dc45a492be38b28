/*
 * Keeps one date string in the application data store and splices it into a title template.
 * Start-up reads the string back and a check replaces it, and both end in updateTitle, so the
 * visible text has a single source. initChilds has to run before the other steps, because it
 * captures the template that updateTitle later overwrites in the same "title" attribute.
 */
#include "UI/Controls/CLastCheckDate.h"

#include <atomic>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CPermanent.h"
#include "UI/Windows/CURLOpener.h"

namespace mqd {

namespace {

// The month abbreviations of the date text; our own, so no locale changes them.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Shared by all instances. Atomic, so a source can be swapped while another thread loads it.
std::atomic<CLastCheckDate::TimeSource> g_timeSource{nullptr};

CError* onCheckEntry(CObject* o) {
    if (CError* e = static_cast<CLastCheckDate*>(o)->onCheck()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CLastCheckDate::create(CObjectClassRecord* record) {
    auto* v = new CLastCheckDate();
    v->setClassRecord(record);
    return v;
}

void CLastCheckDate::initClass(CObjectClassRecord* r) {
    CTextView::initClass(r);
    r->addEventHandler(CString("check"), &onCheckEntry);
}

void CLastCheckDate::setTimeSource(TimeSource source) {
    g_timeSource.store(source);
}

CString CLastCheckDate::formatDate(const std::tm& time) {
    if (time.tm_mon < 0 || time.tm_mon > 11 || time.tm_mday < 1 || time.tm_mday > 31) return CString();
    // Years before 1000 or after 9999 keep their digits; tm_year counts from 1900.
    const int64_t year = int64_t(time.tm_year) + 1900;
    // The sum is taken in 64 bits, so a tm_year near the int limit cannot overflow before this
    // test, and a year that passes fits the int32_t cast below. A tm_year of 112 gives 2012.
    if (year < 0 || year > 999999) return CString();
    CString text(kMonths[time.tm_mon]);
    text.appendText(" ");
    text.append(CString::fromInt(time.tm_mday));
    text.appendText(", ");
    text.append(CString::fromInt(int32_t(year)));
    return text;
}

CError* CLastCheckDate::initChilds() {
    if (CError* e = CTextView::initChilds()) return MQD_ANNOTATE(e, fullName());
    urlOpener.bind(this, CString(".url-opener"), false);
    urlOpener.setRequired(true);
    // Must be read before updateTitle runs: that call writes the finished text into this
    // attribute, and the "%date%" fields would be gone.
    titleTemplate = getAttributeString(CString("title"));
    lastCheckDate.clear();
    // Without a store or a stored record the date stays empty, which updateTitle turns into an
    // empty title.
    if (CApplicationData* store = CApplicationData::localStore()) {
        CByteBuffer bytes;
        store->read(CString(kStoreKey), bytes, containerId("dstr"), false);
        if (bytes.size() > 0) {
            CMemoryReader reader(bytes.data(), bytes.size());
            // A damaged record is reported; the text keeps what could be read.
            if (CError* e = reader.readString(lastCheckDate))
                CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        }
    }
    if (CError* e = updateTitle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CLastCheckDate::updateTitle() {
    CString title;
    if (!lastCheckDate.isEmpty()) {
        // Every "%date%" of the template, left to right; a date holding "%date%" stays as it is.
        static CPermanent<const CString> kFieldHeld("%date%");
        const CString& kField = *kFieldHeld;
        const int32_t n = titleTemplate.length(), fieldLength = kField.length();
        int32_t plainFrom = 0;
        // The bound stops where a whole field no longer fits, so a template shorter than the field
        // skips the loop and is copied by the final append. For "(on %date%)" the match at 4
        // copies "(on ", adds the date and moves i and plainFrom to 10; the tail then adds ")".
        for (int32_t i = 0; i + fieldLength <= n;) {
            if (titleTemplate.substring(i, fieldLength) == kField) {
                title.append(titleTemplate.substring(plainFrom, i - plainFrom));
                title.append(lastCheckDate);
                i += fieldLength;
                plainFrom = i;
            } else {
                i++;
            }
        }
        title.append(titleTemplate.substring(plainFrom));
    }
    CAttrValue value;
    value.setText(title);
    if (CError* e = setAttributeValue(CString("title"), value, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CLastCheckDate::onCheck() {
    if (CURLOpener* opener = urlOpener.get()) {
        CAttrMap none;
        CObject::bubbleEvent(opener, fullName(), CString("open-url"), none);
    }
    // Loaded once, so the null test and the call use the same pointer even if the source is
    // changed in between.
    const TimeSource source = g_timeSource.load();
    const std::time_t now = source != nullptr ? source() : std::time(nullptr);
    std::tm local{};
    const CString date = localtime_r(&now, &local) != nullptr ? formatDate(local) : CString();
    // Without a date (a clock outside the calendar) nothing is recorded.
    if (!date.isEmpty()) {
        // Set before the store is written, so the title shows the new date even when there is no
        // store.
        lastCheckDate = date;
        CMemoryWriteBuffer buffer;
        if (CError* e = buffer.writeString(lastCheckDate)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        CByteBuffer bytes;
        buffer.takeData(bytes, false);
        if (CApplicationData* store = CApplicationData::localStore())
            store->write(CString(kStoreKey), bytes, this, containerId("dstr"));
    }
    if (CError* e = updateTitle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
