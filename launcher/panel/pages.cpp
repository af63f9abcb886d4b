#include <string>

#include "launcher/panel/panel.hpp"
#include "launcher/panel/password_field.hpp"

namespace vorn::panel {

namespace {

constexpr std::array<const wchar_t*, kFieldCount> kFieldNames = {
    L"Network", L"Node",        L"Height",    L"Tip",    L"Peers",
    L"Mempool", L"Mining mode", L"Hash rate", L"Wallet", L"Balance",
};

constexpr int kMargin = 12;
constexpr int kTop = 48;  // below the row of page buttons
constexpr int kLabelWidth = 150;
constexpr int kFieldX = kMargin + kLabelWidth + 8;
constexpr int kFieldWidth = 440;
constexpr int kRow = 28;

// Places controls on one page, row by row, in tab order.
class Layout {
public:
    Layout(Panel& panel, std::optional<Page> page) : panel_(panel), page_(page) {}

    HWND add(const wchar_t* kind, const wchar_t* text, DWORD style, int x, int y, int width,
             int height, int id = 0) {
        HWND control = ::CreateWindowExW(kind == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, kind,
                                         text, WS_CHILD | style, x, y, width, height, panel_.window,
                                         HMENU(INT_PTR(id)), ::GetModuleHandleW(nullptr), nullptr);
        ::SendMessageW(control, WM_SETFONT, WPARAM(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
        panel_.controls.placed.push_back({control, page_});
        return control;
    }
    HWND text(const wchar_t* words, int height = 20) {
        HWND control = add(L"STATIC", words, 0, kMargin, y_, kLabelWidth + 8 + kFieldWidth, height);
        y_ += height + 6;
        return control;
    }
    // A label, the field after it and a line for its refusal: the refusal sits next to
    // the field it is about, and a reader of the window finds each after its label.
    HWND field(const wchar_t* label, DWORD style, HWND* refusal = nullptr) {
        add(L"STATIC", label, 0, kMargin, y_ + 3, kLabelWidth, 20);
        HWND edit =
            add(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | style, kFieldX, y_, kFieldWidth, 22);
        if (style & ES_PASSWORD) limit_password_field(edit);
        y_ += kRow;
        if (refusal != nullptr) {
            // One line: a long path is shortened in its middle, never wrapped out of view.
            *refusal = add(L"STATIC", L"", SS_PATHELLIPSIS, kFieldX, y_ - 4, kFieldWidth, 18);
            y_ += 18;
        }
        return edit;
    }
    HWND button(const wchar_t* label, int id, int x, int width = 150) {
        return add(L"BUTTON", label, WS_TABSTOP | BS_PUSHBUTTON, x, y_, width, 28, id);
    }
    void skip(int height) { y_ += height; }
    int y() const { return y_; }

private:
    Panel& panel_;
    std::optional<Page> page_;
    int y_ = kTop;
};

void make_tabs(Panel& panel) {
    Layout all(panel, std::nullopt);
    const std::array<std::pair<const wchar_t*, int>, 6> tabs = {{
        {L"Overview", kOverviewTab},
        {L"Receive", kReceiveTab},
        {L"Send", kSendTab},
        {L"Payments", kPaymentsTab},
        {L"Back up", kBackupTab},
        {L"Lock", kLockButton},
    }};
    int x = kMargin;
    for (const auto& [label, id] : tabs) {
        all.add(L"BUTTON", label, WS_TABSTOP | BS_PUSHBUTTON, x, 10, 92, 28, id);
        x += 98;
    }
    panel.controls.status = all.add(L"STATIC", L"", 0, kMargin, 430, 600, 20);
}

void make_overview(Panel& panel) {
    Layout page(panel, Page::overview);
    for (int field = 0; field < kFieldCount; ++field) {
        int y = kTop + field * 24;
        page.add(L"STATIC", kFieldNames[field], 0, kMargin, y, 96, 20);
        panel.controls.values[field] = page.add(L"STATIC", L"", SS_LEFTNOWORDWRAP, 112, y, 500, 20);
    }
    page.skip(kFieldCount * 24 + 8);
    page.button(L"Start node", kStartButton, kMargin, 96);
    page.button(L"Stop node", kStopButton, 114, 96);
    page.button(L"Low", kLowButton, 236, 64);
    page.button(L"Medium", kMediumButton, 304, 64);
    page.button(L"High", kHighButton, 372, 64);
}

void make_create(Panel& panel) {
    Layout page(panel, Page::create);
    page.text(
        L"Create a wallet. Choose a password of at least 12 bytes: letters, digits and "
        L"spaces count one byte each, accented letters two. Nobody can recover it: "
        L"without the password the wallet cannot be opened.",
        48);
    Controls& c = panel.controls;
    c.new_password = page.field(L"Password", ES_PASSWORD);
    c.repeat_password = page.field(L"Repeat password", ES_PASSWORD, &c.create_error);
    page.button(L"Create wallet", kCreateButton, kFieldX);
    page.button(L"Open a wallet file...", kOpenButton, kFieldX + 160);
}

void make_backup(Panel& panel) {
    Layout page(panel, Page::backup);
    page.text(
        L"Back up your wallet. Save a copy of the wallet file on another disk or a USB "
        L"stick. The copy is then unlocked with your password to prove that it works.",
        48);
    Controls& c = panel.controls;
    c.backup_password = page.field(L"Password", ES_PASSWORD, &c.backup_result);
    page.button(L"Save a backup copy...", kBackupButton, kFieldX);
    page.button(L"Done", kBackupDoneButton, kFieldX + 160);
}

void make_unlock(Panel& panel) {
    Layout page(panel, Page::unlock);
    Controls& c = panel.controls;
    c.unlock_file = page.text(L"");
    c.unlock_password = page.field(L"Password", ES_PASSWORD, &c.unlock_error);
    page.button(L"Unlock", kUnlockButton, kFieldX);
    page.button(L"Open a wallet file...", kOpenButton, kFieldX + 160);
}

void make_receive(Panel& panel) {
    Layout page(panel, Page::receive);
    page.text(L"Your address: give it to whoever pays you.");
    panel.controls.address = page.field(L"Address", ES_READONLY);
    page.button(L"Copy address", kCopyButton, kFieldX);
}

void make_send(Panel& panel) {
    Layout page(panel, Page::send);
    Controls& c = panel.controls;
    c.spendable = page.text(L"");
    c.recipient = page.field(L"Recipient address", 0, &c.recipient_error);
    c.amount = page.field(L"Amount (VORN)", 0, &c.amount_error);
    c.fee = page.field(L"Fee (VORN)", 0, &c.fee_error);
    ::SetWindowTextW(c.fee, L"0.00001");
    page.button(L"Review payment", kReviewButton, kFieldX);
}

void make_review(Panel& panel) {
    Layout page(panel, Page::review);
    page.text(L"Check the payment. Nothing is signed until you type SEND and your password.");
    const std::array<const wchar_t*, 5> labels = {L"Recipient", L"Amount", L"Fee", L"Change",
                                                  L"Total"};
    Controls& c = panel.controls;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        page.add(L"STATIC", labels[i], 0, kMargin, page.y(), kLabelWidth, 20);
        c.review[i] =
            page.add(L"STATIC", L"", SS_LEFTNOWORDWRAP, kFieldX, page.y(), kFieldWidth, 20);
        page.skip(24);
    }
    c.word = page.field(L"Type SEND to authorize", 0);
    c.sign_password = page.field(L"Password", ES_PASSWORD, &c.sign_error);
    page.button(L"Sign and send", kSignButton, kFieldX);
    page.button(L"Back", kBackButton, kFieldX + 160);
}

void make_payments(Panel& panel) {
    Layout page(panel, Page::payments);
    page.text(L"Payments and receipts, newest first.");
    panel.controls.payments = page.add(L"EDIT", L"", WS_VSCROLL | ES_MULTILINE | ES_READONLY,
                                       kMargin, page.y(), 600, 330);
}

}  // namespace

void make_controls(Panel& panel) {
    make_tabs(panel);
    make_overview(panel);
    make_create(panel);
    make_backup(panel);
    make_unlock(panel);
    make_receive(panel);
    make_send(panel);
    make_review(panel);
    make_payments(panel);
}

void Panel::show(Page next) {
    page = next;
    for (const Controls::Placed& placed : controls.placed) {
        bool shown = !placed.page || *placed.page == next;
        ::ShowWindow(placed.control, shown ? SW_SHOW : SW_HIDE);
    }
}

std::wstring Panel::text_of(HWND control) const {
    std::wstring text(std::size_t(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(control, text.data(), int(text.size()))));
    return text;
}

bool Panel::run_task(const wchar_t* doing, TaskRunner::Task task) {
    if (!tasks || !tasks->start(std::move(task))) return false;
    set(controls.status, doing);
    return true;
}

Page Panel::locked_page() const {
    return ::GetFileAttributesW(places.wallet.c_str()) == INVALID_FILE_ATTRIBUTES ? Page::create
                                                                                  : Page::unlock;
}

}  // namespace vorn::panel
