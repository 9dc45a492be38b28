// CLastCheckDate ("ui:last-check-date"): a text view that shows when the check for a newer version
// was last run and runs it. Its "title" (as it stood when the children were made) is a template
// such as "(last checked on %date%)" whose "%date%" is replaced with the date of the last check,
// for example "Mar 5, 2012" (English month abbreviation, day without leading zero, year). The date
// is kept in the user's application data under "last-check-date" (a "dstr" container holding one
// stored string), so every editor of the user shows the same one. Before the first check the
// title is empty.
//
// The event "check" has the child ".url-opener" open the version-check page (its "open-url",
// bubbled up from the opener), records today's local date, stores it and refreshes the title; a
// missing opener still records the date.
//
// Editor thread only.
#pragma once

#include <ctime>

#include "Core/CTarget.h"
#include "UI/Text/CTextView.h"

namespace mqd {

class CURLOpener;

class CLastCheckDate : public CTextView {
public:
    static constexpr const char* kTag = "ui:last-check-date";
    static constexpr const char* kStoreKey = "last-check-date";

    static CObject* create(CObjectClassRecord* record);
    // CTextView::initClass, then "check".
    static void initClass(CObjectClassRecord* record);

    CError* initChilds() override;
    virtual CError* onCheck();
    // Sets "title" from the template and the date (empty without a date).
    CError* updateTitle();

    // The date text of a calendar time ("Mar 5, 2012"); empty for a time outside the calendar.
    static CString formatDate(const std::tm& time);
    // Where "check" takes the current time from (null: the system clock). Tests set a fixed one.
    using TimeSource = std::time_t (*)();
    static void setTimeSource(TimeSource source);

    CString lastCheckDate;
    CString titleTemplate;
    CTarget<CURLOpener*> urlOpener;
};

} // namespace mqd
