#pragma once
// Shared vocabulary of the window layer: handles, geometry, colours and the Win32
// numbers (messages, styles, keys, codes) that the widget code is written against.
// The numbers keep their Win32 values, since code and logs quote them.

#include <cstdint>
#include <string>

namespace wl {

using ThreadId = long;                // kernel thread id
using WindowHandle = std::uintptr_t;  // 0: no window
using Colour = std::uint32_t;         // COLORREF 0x00BBGGRR
using Font = std::uintptr_t;          // 0: no font
using HookHandle = std::uintptr_t;
using MenuHandle = std::uintptr_t;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int cx = 0, cy = 0;
};
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};
Rect unionRect(const Rect& a, const Rect& b);
Rect intersectRect(const Rect& a, const Rect& b);
inline Rect offsetRect(Rect r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

constexpr Colour rgb(int r, int g, int b) {
    return static_cast<Colour>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(Colour c) { return c & 0xFF; }
constexpr int greenOf(Colour c) { return (c >> 8) & 0xFF; }
constexpr int blueOf(Colour c) { return (c >> 16) & 0xFF; }

constexpr std::uint32_t makeLong(std::uint32_t low, std::uint32_t high) { return (low & 0xFFFF) | (high << 16); }
constexpr std::uint32_t loWord(std::uintptr_t v) { return static_cast<std::uint32_t>(v & 0xFFFF); }
constexpr std::uint32_t hiWord(std::uintptr_t v) { return static_cast<std::uint32_t>((v >> 16) & 0xFFFF); }
// Signed coordinates packed into an lParam, as mouse messages carry them.
constexpr std::intptr_t makePointParam(int x, int y) {
    return static_cast<std::intptr_t>(static_cast<std::uint32_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
}
constexpr int xParam(std::intptr_t l) { return static_cast<std::int16_t>(l & 0xFFFF); }
constexpr int yParam(std::intptr_t l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }

// Brushes travel as tagged colours (what WM_CTLCOLOR* answers): 0 means no brush.
inline constexpr std::intptr_t kBrushTag = static_cast<std::intptr_t>(1) << 40;
constexpr std::intptr_t brushOf(Colour c) { return kBrushTag | static_cast<std::intptr_t>(c & 0xFFFFFF); }
constexpr bool isBrush(std::intptr_t b) { return (b & kBrushTag) != 0; }
constexpr Colour brushColour(std::intptr_t b) { return static_cast<Colour>(b & 0xFFFFFF); }

// Messages.
inline constexpr std::uint32_t WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
    WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A,
    WM_SETREDRAW = 0x000B, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018,
    WM_SETTINGCHANGE = 0x001A, WM_ACTIVATEAPP = 0x001C, WM_CANCELMODE = 0x001F, WM_SETCURSOR = 0x0020,
    WM_MOUSEACTIVATE = 0x0021, WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C, WM_SETFONT = 0x0030,
    WM_GETFONT = 0x0031, WM_NOTIFY = 0x004E, WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082,
    WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084, WM_NCPAINT = 0x0085, WM_NCACTIVATE = 0x0086,
    WM_GETDLGCODE = 0x0087, WM_NCMOUSEMOVE = 0x00A0, WM_NCLBUTTONDOWN = 0x00A1, WM_NCLBUTTONUP = 0x00A2,
    WM_NCRBUTTONDOWN = 0x00A4, WM_NCRBUTTONUP = 0x00A5, WM_NCMBUTTONDOWN = 0x00A7, WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_DEADCHAR = 0x0103, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106, WM_SYSDEADCHAR = 0x0107, WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115,
    WM_INITMENUPOPUP = 0x0117, WM_UNINITMENUPOPUP = 0x0125, WM_CHANGEUISTATE = 0x0127,
    WM_UPDATEUISTATE = 0x0128, WM_QUERYUISTATE = 0x0129, WM_CTLCOLOREDIT = 0x0133, WM_CTLCOLORLISTBOX = 0x0134,
    WM_CTLCOLORBTN = 0x0135, WM_CTLCOLORDLG = 0x0136, WM_CTLCOLORSCROLLBAR = 0x0137, WM_CTLCOLORSTATIC = 0x0138,
    WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208, WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A, WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP = 0x020C, WM_XBUTTONDBLCLK = 0x020D, WM_MOUSEHWHEEL = 0x020E, WM_ENTERMENULOOP = 0x0211,
    WM_EXITMENULOOP = 0x0212, WM_CAPTURECHANGED = 0x0215, WM_MOUSELEAVE = 0x02A3, WM_DPICHANGED = 0x02E0,
    WM_DPICHANGED_AFTERPARENT = 0x02E3, WM_PRINTCLIENT = 0x0318, WM_THEMECHANGED = 0x031A, WM_USER = 0x0400,
    WM_APP = 0x8000;
// Right button up, Shift+F10 or the Menu key: wParam the window, lParam the screen point
// (x low, y high), or -1 from the keyboard. A child passes it on to its parent.
inline constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr std::uint32_t DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1;
inline constexpr std::uint32_t WM_NEXTDLGCTL = 0x0028;

// Window styles.
inline constexpr std::uint32_t WS_OVERLAPPED = 0, WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u,
    WS_VISIBLE = 0x10000000u, WS_DISABLED = 0x08000000u, WS_CLIPSIBLINGS = 0x04000000u,
    WS_CLIPCHILDREN = 0x02000000u, WS_CAPTION = 0x00C00000u, WS_BORDER = 0x00800000u, WS_VSCROLL = 0x00200000u,
    WS_HSCROLL = 0x00100000u, WS_SYSMENU = 0x00080000u, WS_THICKFRAME = 0x00040000u, WS_GROUP = 0x00020000u,
    WS_TABSTOP = 0x00010000u;
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x8, WS_EX_TRANSPARENT = 0x20, WS_EX_TOOLWINDOW = 0x80, WS_EX_CLIENTEDGE = 0x200,
    WS_EX_CONTROLPARENT = 0x10000, WS_EX_STATICEDGE = 0x20000, WS_EX_NOACTIVATE = 0x08000000u;
inline constexpr std::uint32_t DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_CENTER = 0x800;
inline constexpr std::uint32_t CS_DBLCLKS = 0x8, CS_SAVEBITS = 0x800, CS_DROPSHADOW = 0x20000;

// Button, static, edit, list and combo styles and messages.
inline constexpr std::uint32_t BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1, BS_CHECKBOX = 2, BS_AUTOCHECKBOX = 3,
    BS_RADIOBUTTON = 4, BS_3STATE = 5, BS_AUTO3STATE = 6, BS_GROUPBOX = 7, BS_AUTORADIOBUTTON = 9,
    BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF;
inline constexpr std::uint32_t BM_GETCHECK = 0xF0, BM_SETCHECK = 0xF1, BM_GETSTATE = 0xF2, BM_SETSTATE = 0xF3,
    BM_SETSTYLE = 0xF4, BM_CLICK = 0xF5;
inline constexpr std::uintptr_t BST_UNCHECKED = 0, BST_CHECKED = 1, BST_PUSHED = 4, BST_FOCUS = 8, BST_HOT = 0x200;
inline constexpr std::uint32_t BN_CLICKED = 0;
inline constexpr std::uint32_t SS_LEFT = 0, SS_CENTER = 1, SS_RIGHT = 2, SS_OWNERDRAW = 0xD, SS_TYPEMASK = 0x1F,
    SS_NOPREFIX = 0x80, SS_CENTERIMAGE = 0x200, SS_ENDELLIPSIS = 0x4000;
inline constexpr std::uint32_t ES_LEFT = 0, ES_CENTER = 1, ES_RIGHT = 2, ES_MULTILINE = 4, ES_AUTOHSCROLL = 0x80,
    ES_READONLY = 0x800, ES_NUMBER = 0x2000;
inline constexpr std::uint32_t EM_GETSEL = 0xB0, EM_SETSEL = 0xB1, EM_LIMITTEXT = 0xC5, EM_SETCUEBANNER = 0x1501;
inline constexpr std::uint32_t EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300;
inline constexpr std::uint32_t WM_CUT = 0x300, WM_COPY = 0x301, WM_PASTE = 0x302, WM_CLEAR = 0x303;
inline constexpr std::uint32_t LBS_NOTIFY = 1, LBS_MULTIPLESEL = 8, LBS_OWNERDRAWFIXED = 0x10,
    LBS_OWNERDRAWVARIABLE = 0x20, LBS_USETABSTOPS = 0x80, LBS_NOINTEGRALHEIGHT = 0x100, LBS_EXTENDEDSEL = 0x800;
inline constexpr std::uint32_t LB_ADDSTRING = 0x180, LB_INSERTSTRING = 0x181, LB_DELETESTRING = 0x182,
    LB_RESETCONTENT = 0x184, LB_SETSEL = 0x185, LB_SETCURSEL = 0x186, LB_GETSEL = 0x187, LB_GETCURSEL = 0x188,
    LB_GETTEXT = 0x189, LB_GETTEXTLEN = 0x18A, LB_GETCOUNT = 0x18B, LB_GETTOPINDEX = 0x18E, LB_SETTABSTOPS = 0x192,
    LB_SETTOPINDEX = 0x197, LB_GETITEMRECT = 0x198, LB_SELITEMRANGE = 0x19B, LB_SETCARETINDEX = 0x19E,
    LB_GETCARETINDEX = 0x19F, LB_SETITEMHEIGHT = 0x1A0, LB_GETITEMHEIGHT = 0x1A1,
    LB_GETITEMDATA = 0x199, LB_SETITEMDATA = 0x19A, LB_ITEMFROMPOINT = 0x1A9;
inline constexpr std::uint32_t LB_GETHORIZONTALEXTENT = 0x193, LB_SETHORIZONTALEXTENT = 0x194;
inline constexpr std::uint32_t LBN_SELCHANGE = 1, LBN_DBLCLK = 2;
inline constexpr std::uint32_t CBS_DROPDOWN = 2, CBS_DROPDOWNLIST = 3, CBS_OWNERDRAWFIXED = 0x10;
inline constexpr std::uint32_t CB_GETCURSEL = 0x147, CB_ADDSTRING = 0x143, CB_GETCOUNT = 0x146,
    CB_GETLBTEXT = 0x148, CB_GETLBTEXTLEN = 0x149, CB_RESETCONTENT = 0x14B, CB_SETCURSEL = 0x14E,
    CB_SHOWDROPDOWN = 0x14F, CB_SETITEMHEIGHT = 0x153, CB_GETITEMHEIGHT = 0x154, CB_GETDROPPEDSTATE = 0x157;
inline constexpr std::uint32_t CBN_SELCHANGE = 1, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8;
inline constexpr std::uint32_t TBM_GETPOS = WM_USER, TBM_SETPOS = WM_USER + 5, TBM_SETRANGE = WM_USER + 6;
inline constexpr std::uint32_t TTM_SETTIPBKCOLOR = WM_USER + 19, TTM_SETTIPTEXTCOLOR = WM_USER + 20,
    TTM_SETMAXTIPWIDTH = WM_USER + 24, TTM_SETMARGIN = WM_USER + 26, TTM_SETDELAYTIME = WM_USER + 3,
    TTM_ADDTOOLW = WM_USER + 50, TTM_UPDATETIPTEXTW = WM_USER + 57, TTM_GETTOOLCOUNT = WM_USER + 13,
    TTM_TRACKACTIVATE = WM_USER + 17, TTM_TRACKPOSITION = WM_USER + 18, TTM_NEWTOOLRECTW = WM_USER + 52;
inline constexpr std::uint32_t TTS_ALWAYSTIP = 1, TTS_NOPREFIX = 2, TTF_IDISHWND = 1, TTF_SUBCLASS = 0x10,
    TTF_TRACK = 0x20, TTF_ABSOLUTE = 0x80;

// Dialog codes.
inline constexpr std::intptr_t DLGC_WANTARROWS = 1, DLGC_WANTTAB = 2, DLGC_WANTALLKEYS = 4, DLGC_WANTMESSAGE = 4,
    DLGC_HASSETSEL = 8, DLGC_DEFPUSHBUTTON = 0x10, DLGC_UNDEFPUSHBUTTON = 0x20, DLGC_RADIOBUTTON = 0x40,
    DLGC_WANTCHARS = 0x80, DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000;
inline constexpr std::uintptr_t DC_HASDEFID = 0x534B;

inline constexpr std::uintptr_t IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
    IDNO = 7, IDTRYAGAIN = 10, IDCONTINUE = 11;

// UI state.
inline constexpr std::uint32_t UIS_SET = 1, UIS_CLEAR = 2, UIS_INITIALIZE = 3;
inline constexpr std::uint32_t UISF_HIDEFOCUS = 1, UISF_HIDEACCEL = 2;

// Notifications and owner draw.
inline constexpr int NM_CUSTOMDRAW = -12;
inline constexpr std::uint32_t CDDS_PREPAINT = 1, CDDS_ITEMPREPAINT = 0x10001, CDRF_DODEFAULT = 0, CDRF_SKIPDEFAULT = 4,
    CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr std::uintptr_t TBCD_TICS = 1, TBCD_THUMB = 2, TBCD_CHANNEL = 3;
inline constexpr std::uint32_t CDIS_SELECTED = 1, CDIS_DISABLED = 4, CDIS_FOCUS = 0x10, CDIS_HOT = 0x40;
inline constexpr std::uint32_t ODT_LISTBOX = 2, ODT_BUTTON = 4, ODT_STATIC = 5;
inline constexpr std::uint32_t ODS_SELECTED = 1, ODS_DISABLED = 4, ODS_FOCUS = 0x10, ODS_HOTLIGHT = 0x40;
inline constexpr std::uint32_t MA_ACTIVATE = 1, MA_NOACTIVATE = 3;
// The hit-test code of WM_SETCURSOR's low word for a pointer over a window's client area.
inline constexpr std::uint32_t HTCLIENT = 1, HTVSCROLL = 7;
// The mouse pointer's shapes: arrow, pointing hand, crosshair, four-way and west-east arrows,
// and the slashed circle of a drop that is refused.
enum class PointerShape { arrow, hand, cross, sizeAll, sizeWE, notAllowed };
inline constexpr std::uint32_t WA_INACTIVE = 0, WA_ACTIVE = 1;
inline constexpr std::uint32_t MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10;
inline constexpr std::uint32_t TME_LEAVE = 2;

// Virtual keys.
inline constexpr std::uintptr_t VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_BACK = 0x08,
    VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
    VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B, VK_RWIN = 0x5C,
    VK_F2 = 0x71, VK_F10 = 0x79, VK_APPS = 0x5D;

// Hooks.
inline constexpr int WH_KEYBOARD = 2, WH_GETMESSAGE = 3, WH_CBT = 5;
inline constexpr int HC_ACTION = 0;
inline constexpr int HCBT_ACTIVATE = 5, HCBT_CREATEWND = 3, HCBT_DESTROYWND = 4;
inline constexpr std::uintptr_t PM_NOREMOVE = 0, PM_REMOVE = 1;

// Scroll bars: the bar, the SCROLLINFO mask and the WM_VSCROLL request codes.
inline constexpr int SB_VERT = 1;
inline constexpr std::uint32_t SIF_RANGE = 1, SIF_PAGE = 2, SIF_POS = 4, SIF_DISABLENOSCROLL = 8, SIF_TRACKPOS = 0x10,
    SIF_ALL = 0x17;
inline constexpr std::uint32_t SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;

// Window long indices.
inline constexpr int GWLP_USERDATA = -21, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_ID = -12;
inline constexpr int DWLP_MSGRESULT = 0, DWLP_USER = 16;

// SetWindowPos flags.
inline constexpr std::uint32_t SWP_NOSIZE = 1, SWP_NOMOVE = 2, SWP_NOZORDER = 4, SWP_NOREDRAW = 8,
    SWP_NOACTIVATE = 0x10, SWP_FRAMECHANGED = 0x20, SWP_SHOWWINDOW = 0x40, SWP_HIDEWINDOW = 0x80;
inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5;
inline constexpr int SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_MINIMIZE = 6, SW_RESTORE = 9;
inline constexpr std::uint32_t RDW_INVALIDATE = 1, RDW_INTERNALPAINT = 2, RDW_ERASE = 4, RDW_FRAME = 0x400,
    RDW_ALLCHILDREN = 0x80, RDW_UPDATENOW = 0x100, RDW_ERASENOW = 0x200, RDW_NOCHILDREN = 0x40;
inline constexpr int GA_PARENT = 1, GA_ROOT = 2;
inline constexpr int GW_OWNER = 4, GW_CHILD = 5, GW_HWNDNEXT = 2;

// Message box types (the plain fallback box reads them).
inline constexpr std::uint32_t MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3,
    MB_YESNO = 4, MB_RETRYCANCEL = 5, MB_CANCELTRYCONTINUE = 6, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40, MB_DEFBUTTON2 = 0x100;

// Drag and double-click metrics (pixels and milliseconds).
inline constexpr int kDragWidth = 4;
inline constexpr int kDoubleClickWidth = 4;
inline constexpr std::uint32_t kDoubleClickTime = 500;

}  // namespace wl
