#pragma once

namespace platform {

// A page's place as one controller's view, for as long as this object lives:
// it calls controller.setView(view) on construction and setView(nullptr) on
// destruction. A page holds one for each controller it shows, so the
// controllers, which outlive the window, never reach a page that went; what
// they hear afterwards (a fetch ending, a transfer's event) shows nowhere.
template <typename Controller, typename View> class ViewAttachment {
public:
    ViewAttachment(Controller& controller, View* view) : controller_(controller) {
        controller_.setView(view);
    }
    ~ViewAttachment() { controller_.setView(nullptr); }

    ViewAttachment(const ViewAttachment&) = delete;
    ViewAttachment& operator=(const ViewAttachment&) = delete;

private:
    Controller& controller_;
};

} // namespace platform
