/*
 * Creates the window's controls up front, each tied to one page or to none, and then switches
 * pages by showing and hiding them. Layout positions them in design pixels and records each in
 * controls.placed with its page and unscaled rectangle. Panel::show() walks that list to choose
 * what is visible and where the keyboard starts, and apply_dpi() walks it to resize everything for
 * another screen. The order of creation therefore matters twice: for the tab order and for the
 * first focus.
 */
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "launcher/panel/panel.hpp"
#include "launcher/panel/password_field.hpp"

namespace vorn::panel {

namespace {

// Indexed by the same field numbers as controls.values, so the order here has to follow them; a
// swapped pair would put a value beside the wrong name.
constexpr std::array<const wchar_t*, kFieldCount> kFieldNames = {
    L"Network", L"Node",        L"Height",    L"Tip",    L"Peers",   L"Sync",
    L"Mempool", L"Mining mode", L"Hash rate", L"Wallet", L"Balance",
};

constexpr int kMargin = 12;
constexpr int kTop = 48;  // below the row of page buttons
constexpr int kLabelWidth = 150;
// Comes to 170, so a field ends at 610. Layout::text() starts at the margin and is 598 wide, which
// ends at 610 too.
constexpr int kFieldX = kMargin + kLabelWidth + 8;
constexpr int kFieldWidth = 440;
constexpr int kRow = 28;

// Places controls on one page, row by row, in tab order.
class Layout {
public:
    // Without a page the controls belong to the whole window and Panel::show() keeps them visible
    // on all pages.
    Layout(Panel& panel, std::optional<Page> page) : panel_(panel), page_(page) {}

    // Places and sizes are design pixels (96 dpi); the control is made at the panel's dpi.
    HWND add(const wchar_t* kind, const wchar_t* text, DWORD style, int x, int y, int width,
             int height, int id = 0) {
        // Compared as std::wstring so that the characters are compared and not the pointers.
        const bool edit = kind == std::wstring(L"EDIT") || kind == std::wstring(L"LISTBOX");
        // Made without WS_VISIBLE, so a control stays hidden until Panel::show() reveals its page.
        // For a child window the menu argument carries the control's id.
        HWND control = ::CreateWindowExW(
            edit ? WS_EX_CLIENTEDGE : 0, kind, text, WS_CHILD | style, scaled(panel_, x),
            scaled(panel_, y), scaled(panel_, width), scaled(panel_, height), panel_.window,
            HMENU(INT_PTR(id)), ::GetModuleHandleW(nullptr), nullptr);
        ::SendMessageW(control, WM_SETFONT, WPARAM(panel_.font.get()), TRUE);
        // The rectangle is kept unscaled. apply_dpi() computes from it afresh each time, so moving
        // between screens does not pile up rounding errors.
        panel_.controls.placed.push_back({control, page_, RECT{x, y, x + width, y + height}});
        return control;
    }
    HWND text(const wchar_t* words, int height = 20, DWORD style = 0) {
        HWND control =
            add(L"STATIC", words, style, kMargin, y_, kLabelWidth + 8 + kFieldWidth, height);
        y_ += height + 6;
        return control;
    }
    // A label, the field after it and a line for its refusal: the refusal sits next to
    // the field it is about, and a reader of the window finds each after its label.
    HWND field(const wchar_t* label, DWORD style, HWND* refusal = nullptr) {
        // Three pixels lower than the edit box, to bring the label level with the text inside it.
        add(L"STATIC", label, 0, kMargin, y_ + 3, kLabelWidth, 20);
        HWND edit =
            add(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | style, kFieldX, y_, kFieldWidth, 22);
        if (style & ES_PASSWORD) limit_password_field(edit);
        y_ += kRow;
        // From y_ at 48 the edit box covers 48 to 70 and y_ becomes 76; the refusal then covers 72
        // to 90 and the next row starts at 94. Without a refusal the next row starts at 76.
        if (refusal != nullptr) {
            // One line: a long path is shortened in its middle, never wrapped out of view.
            *refusal = add(L"STATIC", L"", SS_PATHELLIPSIS, kFieldX, y_ - 4, kFieldWidth, 18);
            y_ += 18;
        }
        return edit;
    }
    // Does not move y_, so several buttons can share a row; the caller skips down when something
    // follows below.
    HWND button(const wchar_t* label, int id, int x, int width = 150) {
        // Taken from default_command(), so the button drawn as the default is the one named there
        // for the page.
        const bool enter_presses = page_ && default_command(*page_) == id;
        return add(L"BUTTON", label,
                   WS_TABSTOP | (enter_presses ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, y_, width,
                   28, id);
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
    const std::array<std::pair<const wchar_t*, int>, 7> tabs = {{
        {L"Overview", kOverviewTab},
        {L"Receive", kReceiveTab},
        {L"Send", kSendTab},
        {L"Payments", kPaymentsTab},
        {L"Network", kNetworkTab},
        {L"Back up", kBackupTab},
        {L"Lock", kLockButton},
    }};
    // Each button is 82 wide with a gap of 5. The seventh starts at 12 + 6 * 87 = 534 and ends at
    // 616.
    int x = kMargin;
    for (const auto& [label, id] : tabs) {
        all.add(L"BUTTON", label, WS_TABSTOP | BS_PUSHBUTTON, x, 10, 82, 28, id);
        x += 87;
    }
    panel.controls.status = all.add(L"STATIC", L"", 0, kMargin, 430, 600, 20);
}

void make_overview(Panel& panel) {
    Layout page(panel, Page::overview);
    for (int field = 0; field < kFieldCount; ++field) {
        int y = kTop + field * 24;
        page.add(L"STATIC", kFieldNames[field], 0, kMargin, y, 96, 20);
        // The sync text is narrower to leave room for the bar: it ends at 362 and the bar starts
        // at 370 on the same row. The other values have the full 500.
        const int width = field == kSyncField ? 250 : 500;
        panel.controls.values[field] =
            page.add(L"STATIC", L"", SS_LEFTNOWORDWRAP, 112, y, width, 20);
    }
    // The range of 0 to 1000 set below matches the thousandths that show_sync() sends; changing
    // one means changing the other.
    panel.controls.sync_bar =
        page.add(PROGRESS_CLASSW, L"", PBS_SMOOTH, 370, kTop + kSyncField * 24, 240, 16);
    ::SendMessageW(panel.controls.sync_bar, PBM_SETRANGE32, 0, 1000);
    // The field rows were placed by their own arithmetic, so y_ has to be moved past them before
    // the buttons.
    page.skip(kFieldCount * 24 + 8);
    page.button(L"Start node", kStartButton, kMargin, 96);
    page.button(L"Stop node", kStopButton, 114, 96);
    page.skip(34);
    // Shown only after the node ended by itself; Panel::show() hides it again while node_failed is
    // false.
    panel.controls.open_log = page.button(L"Open node log", kOpenLogButton, kMargin, 198);
    // Pushed in while selected: the mode the node was last asked for.
    const DWORD mode_style = WS_TABSTOP | BS_AUTORADIOBUTTON | BS_PUSHLIKE;
    // WS_GROUP opens the radio group and the one on the check box below closes it, so choosing a
    // mode releases the other two and leaves the check box alone. write_mining_file() selects by
    // the id range from kLowButton to kHighButton, so no unrelated id may fall between them.
    page.add(L"BUTTON", L"Low", mode_style | WS_GROUP, 236, page.y(), 64, 28, kLowButton);
    page.add(L"BUTTON", L"Medium", mode_style, 304, page.y(), 64, 28, kMediumButton);
    page.add(L"BUTTON", L"High", mode_style, 372, page.y(), 64, 28, kHighButton);
    page.add(L"BUTTON", L"Mine to the open wallet", WS_TABSTOP | BS_AUTOCHECKBOX | WS_GROUP, 448,
             page.y(), 170, 28, kMineCheck);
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
    // Both password fields share the one refusal line, placed under the second.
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
    // The line under the field is named for a result, not just a refusal, but is placed like the
    // other refusal lines.
    c.backup_password = page.field(L"Password", ES_PASSWORD, &c.backup_result);
    page.button(L"Save a backup copy...", kBackupButton, kFieldX);
    page.button(L"Done", kBackupDoneButton, kFieldX + 160);
}

void make_unlock(Panel& panel) {
    Layout page(panel, Page::unlock);
    Controls& c = panel.controls;
    // A wallet chosen anywhere may have a long path: shortened in its middle, never cut.
    c.unlock_file = page.text(L"", 20, SS_PATHELLIPSIS);
    c.unlock_password = page.field(L"Password", ES_PASSWORD, &c.unlock_error);
    page.button(L"Unlock", kUnlockButton, kFieldX);
    page.button(L"Open a wallet file...", kOpenButton, kFieldX + 160);
}

void make_receive(Panel& panel) {
    Layout page(panel, Page::receive);
    page.text(L"Your address: give it to whoever pays you.");
    // A read-only edit box and not a plain label, so the address can also be selected and copied
    // by hand.
    panel.controls.address = page.field(L"Address", ES_READONLY);
    page.button(L"Copy address", kCopyButton, kFieldX);
}

void make_send(Panel& panel) {
    Layout page(panel, Page::send);
    Controls& c = panel.controls;
    // Created empty to reserve its row; the text is set through the kept handle.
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
    // The position in controls.review follows the labels: 0 is the recipient, 1 the amount, 2 the
    // fee, 3 the change and 4 the total. Code that fills the values must use the same order.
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

void make_network(Panel& panel) {
    Layout page(panel, Page::network);
    page.text(
        L"How your node meets other nodes. The settings are kept in the file network-settings "
        L"in your data folder; saving them restarts the node with them.",
        36);
    Controls& c = panel.controls;
    c.bind = page.field(L"Bind address", 0, &c.bind_error);
    // An automatic check box flips its own mark when clicked; save_network_settings() simply reads
    // the mark when saving.
    c.discovery = page.add(L"BUTTON", L"Find peers by discovery", WS_TABSTOP | BS_AUTOCHECKBOX,
                           kFieldX, page.y(), 200, 22, kDiscoveryCheck);
    page.skip(24);
    // A row of its own: the scopes named can be long, and beside the box they were cut.
    c.discovery_range =
        page.add(L"STATIC", L"", SS_LEFTNOWORDWRAP, kFieldX + 18, page.y(), kFieldWidth - 18, 20);
    page.skip(kRow);
    c.peer_entry = page.field(L"Peer (IPv4:port)", 0, &c.peer_error);
    page.button(L"Add peer", kAddPeerButton, kFieldX, 100);
    page.skip(34);
    page.add(L"STATIC", L"Peers", 0, kMargin, page.y(), kLabelWidth, 20);
    // Has no LBS_SORT style, so added peers go to the end and are saved in the order shown. The
    // notify style makes the list report selection changes to the window.
    c.peer_list = page.add(L"LISTBOX", L"", WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY,
                           kFieldX, page.y(), 300, 72);
    page.button(L"Remove peer", kRemovePeerButton, kFieldX + 310, 120);
    // The list is 72 high and add() does not move y_, so this passes the list and leaves a gap of
    // 6.
    page.skip(78);
    // Three lines: a refusal names the settings file by its full path, which wraps.
    c.network_error = page.add(L"STATIC", L"", 0, kMargin, page.y(), 600, 50);
    page.skip(54);
    page.button(L"Save and restart node", kSaveNetworkButton, kFieldX, 180);
}

void make_payments(Panel& panel) {
    Layout page(panel, Page::payments);
    page.text(L"Payments and receipts, newest first.");
    // Fills the rest of the page as a read-only box of many lines, with a scroll bar for a long
    // history.
    panel.controls.payments = page.add(L"EDIT", L"", WS_VSCROLL | ES_MULTILINE | ES_READONLY,
                                       kMargin, page.y(), 600, 330);
}

}  // namespace

// Needs panel.window, since the controls are its children, and panel.dpi, since they are scaled as
// they are made. The page buttons come first and so precede each page's own controls in the tab
// order.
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
    make_network(panel);
}

// The id of the button a page treats as its default, or 0 for a page without one. The switch has
// no default label, so a compiler that warns about unhandled values points out a newly added page.
int default_command(Page page) {
    switch (page) {
        case Page::create:
            return kCreateButton;
        case Page::unlock:
            return kUnlockButton;
        case Page::backup:
            return kBackupButton;
        case Page::receive:
            return kCopyButton;
        case Page::send:
            return kReviewButton;
        case Page::review:
            return kSignButton;
        case Page::network:
            return kSaveNetworkButton;
        case Page::overview:
        case Page::payments:
            return 0;
    }
    return 0;
}

// The page one step back, or nothing where there is none. A payment under review goes back to the
// form and a backup to the address page; the other pages with a way back lead to the overview.
std::optional<Page> page_before(Page page) {
    switch (page) {
        case Page::review:
            return Page::send;
        case Page::backup:
            return Page::receive;
        case Page::receive:
        case Page::send:
        case Page::payments:
        case Page::network:
            return Page::overview;
        case Page::overview:
        case Page::create:
        case Page::unlock:
            return std::nullopt;
    }
    return std::nullopt;
}

// At 144 dpi a length of 28 becomes 42, and at 96 dpi lengths stay as they are. MulDiv rounds to
// the nearest pixel and multiplies in 64 bits.
int scaled(const Panel& panel, int length) {
    return ::MulDiv(length, int(panel.dpi), USER_DEFAULT_SCREEN_DPI);
}

// Refits font, controls and window to `dpi`. With a suggested rectangle the window also moves to
// its corner; without one it stays where it is and only its size changes.
void apply_dpi(Panel& panel, UINT dpi, const RECT* suggested) {
    // Set before anything else, because scaled() reads it for the sizes below.
    panel.dpi = dpi;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        // A control keeps using the font handle it was given, so the loop below has to hand the
        // new one to each.
        panel.font.reset(::CreateFontIndirectW(&metrics.lfMessageFont));
    } else {
        // Nine points at 72 to the inch: 12 pixels at 96 dpi. The minus sign asks for that height
        // of the characters themselves and not of the whole line cell.
        panel.font.reset(::CreateFontW(-::MulDiv(9, int(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI"));
    }
    for (const Controls::Placed& placed : panel.controls.placed) {
        const RECT& at = placed.design;
        ::SetWindowPos(placed.control, nullptr, scaled(panel, at.left), scaled(panel, at.top),
                       scaled(panel, at.right - at.left), scaled(panel, at.bottom - at.top),
                       SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(placed.control, WM_SETFONT, WPARAM(panel.font.get()), FALSE);
    }
    // Starts as the area inside the window and is then widened by the borders and title. Its left
    // and top may turn negative, so the window's size is taken as the differences.
    RECT frame{0, 0, scaled(panel, kDesignWidth), scaled(panel, kDesignHeight)};
    const LONG_PTR style = ::GetWindowLongPtrW(panel.window, GWL_STYLE);
    const LONG_PTR extended = ::GetWindowLongPtrW(panel.window, GWL_EXSTYLE);
    ::AdjustWindowRectExForDpi(&frame, DWORD(style), FALSE, DWORD(extended), dpi);
    const int x = suggested ? suggested->left : 0, y = suggested ? suggested->top : 0;
    ::SetWindowPos(panel.window, nullptr, x, y, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | (suggested ? 0 : SWP_NOMOVE));
    ::InvalidateRect(panel.window, nullptr, TRUE);
}

// Also needed to refresh visibility on the same page, since it works from the panel's present
// state and not from the page before.
void Panel::show(Page next) {
    page = next;
    for (const Controls::Placed& placed : controls.placed) {
        bool shown = !placed.page || *placed.page == next;
        ::ShowWindow(placed.control, shown ? SW_SHOW : SW_HIDE);
    }
    // These two follow the loop on purpose: on the overview it has just shown every control,
    // including the bar and the log button, which belong there only in certain states.
    if (!syncing) ::ShowWindow(controls.sync_bar, SW_HIDE);
    if (!node_failed) ::ShowWindow(controls.open_log, SW_HIDE);
    // The keyboard starts on the page's first field or button, not on the row of pages.
    for (const Controls::Placed& placed : controls.placed) {
        // Controls without a page never match, which passes over the page buttons. The first match
        // in creation order wins; labels lack WS_TABSTOP and are passed over too.
        if (placed.page == next && (::GetWindowLongW(placed.control, GWL_STYLE) & WS_TABSTOP)) {
            ::SetFocus(placed.control);
            break;
        }
    }
}

std::wstring Panel::text_of(HWND control) const {
    // The length excludes the terminating null, so one character is added for it, and the result
    // is cut to the count really copied. An empty field gives empty text.
    std::wstring text(std::size_t(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(control, text.data(), int(text.size()))));
    return text;
}

// False when there is no runner or it does not accept the task; the status line is then left as it
// was, so it never announces work that has not begun.
bool Panel::run_task(const wchar_t* doing, TaskRunner::Task task) {
    if (!tasks || !tasks->start(std::move(task))) return false;
    set(controls.status, doing);
    return true;
}

// Looks only at whether the wallet file can be found, without opening it: a wallet leads to
// unlocking, none to creating one.
Page Panel::locked_page() const {
    return ::GetFileAttributesW(places.wallet.c_str()) == INVALID_FILE_ATTRIBUTES ? Page::create
                                                                                  : Page::unlock;
}

}  // namespace vorn::panel
