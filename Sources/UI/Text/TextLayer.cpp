/*
 * Keeps the tag, creator and class set-up of the text objects in one table that ends in a row of
 * nulls, and hands that table to the application exactly once.
 */
#include "UI/Text/TextLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "UI/Text/CGroupLabel.h"
#include "UI/Text/CTextView.h"

namespace mqd {

const CCreatorRow kTextCreators[] = {
    {CTextView::kTag, &CTextView::create, &CTextView::initClass},
    {CGroupLabel::kTag, &CGroupLabel::create, &CGroupLabel::initClass},
    {"ui:textview-p", &CObject::create, nullptr},
    {"ui:textview-br", &CObject::create, nullptr},
    {nullptr, nullptr, nullptr},
};

void prepareTextLayer() {
    static std::once_flag once;
    // The flag is shared by all callers, so repeated or simultaneous calls still add the table a
    // single time.
    std::call_once(once, [] { CApplication::addCreatorTable(kTextCreators); });
}

} // namespace mqd
