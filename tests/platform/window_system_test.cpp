// Windows and messages of the stand-in window system, driven through the headless display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/win_api.h"
#include "test_window.h"

namespace vrel::test {
namespace {

namespace headless = platform::headless;

// Drives windows through the headless display and checks which messages reach the recording
// procedure, in what order and with what parameters. Simulated input waits in a queue until pump
// clears the log, dispatches everything and returns what was recorded. Creation and UpdateWindow
// call the procedure directly instead, so those tests read received() without pumping. Expected
// positions and sizes are built with packed, which puts x in the low 16 bits and y in the next 16:
// packed(224, 161) is 161 * 65536 + 224 = 10551520.
LPARAM packed(int x, int y) { return static_cast<LPARAM>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

using WindowCreation = HeadlessTest;

TEST_F(WindowCreation, SendsCreateWithTheParameterThenTheClientSizeBeforeReturning) {
    // Only the address of this variable matters: it is a pointer the test can recognise when it
    // comes back in WM_CREATE.
    int client = 0;
    HWND window = openRecordingWindow(&client);
    ASSERT_NE(window, nullptr);
    // The window was not made through open(), which passes no parameter, so it is listed by hand
    // for TearDown to destroy.
    opened.push_back(window);
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0].message, WM_CREATE);
    // The recording procedure logs the creation parameter in place of the CREATESTRUCTA pointer,
    // which is why it can be compared directly.
    EXPECT_EQ(received()[0].lParam, reinterpret_cast<LPARAM>(&client));
    // 240 x 200 outer: 8 px of frame left, right and below, a 31 px caption.
    EXPECT_EQ(received()[1].message, WM_SIZE);
    // The width is 240 - 8 - 8 = 224 and the height 200 - 31 - 8 = 161.
    EXPECT_EQ(received()[1].lParam, packed(224, 161));
    EXPECT_STREQ(platform::displayFailureReason(), "");
}

TEST_F(WindowCreation, RefusedCreateFailsAndDestroysTheWindow) {
    // This result is shared by the whole process; the next SetUp puts it back to 0.
    createResult() = -1;
    EXPECT_EQ(openRecordingWindow(), nullptr);
    // Just WM_CREATE and WM_DESTROY: a refused window is never told its size.
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[1].message, WM_DESTROY);
    EXPECT_STRNE(platform::displayFailureReason(), "");
    // No window is left behind: a display switch is allowed only without windows.
    EXPECT_TRUE(platform::useHeadlessDisplay());
}

TEST_F(WindowCreation, FailsWithAReasonForAnUnknownClassOrAnInjectedFailure) {
    EXPECT_EQ(CreateWindowExA(0, "no-such-class", "t", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 240,
                              200, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // The reason must name the class that was asked for.
    EXPECT_NE(std::string(platform::displayFailureReason()).find("no-such-class"),
              std::string::npos);

    recordingClass();  // registered before the failure is armed
    platform::failNext(platform::FailingCall::CreateWindow);
    EXPECT_EQ(openRecordingWindow(), nullptr);
    EXPECT_TRUE(received().empty()) << "no message reaches a window that was never made";
    EXPECT_STRNE(platform::displayFailureReason(), "");
    EXPECT_NE(open(), nullptr) << "only the next creation fails";
}

// Each call changes one thing. The first refusal must not reserve the name, or the second call,
// which only adds the procedure, would fail too.
TEST(WindowClasses, RegistrationNeedsANewNameAndAProcedure) {
    WNDCLASSA windowClass{};
    windowClass.lpszClassName = "classes-test";
    EXPECT_EQ(RegisterClassA(&windowClass), 0) << "no window procedure";
    windowClass.lpfnWndProc = recordingProc;
    EXPECT_NE(RegisterClassA(&windowClass), 0);
    EXPECT_EQ(RegisterClassA(&windowClass), 0) << "the name is taken";
    EXPECT_EQ(RegisterClassA(nullptr), 0);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

using Painting = HeadlessTest;

TEST_F(Painting, UpdateWindowPaintsAShownWindowOnceAndAHiddenOneNever) {
    HWND window = open();
    // Drops the WM_CREATE and WM_SIZE that opening the window recorded.
    received().clear();
    UpdateWindow(window);
    EXPECT_TRUE(received().empty()) << "hidden windows are not painted";

    // ShowWindow returns whether the window was visible before, not whether the call worked, so
    // FALSE is right for a window shown for the first time.
    EXPECT_EQ(ShowWindow(window, SW_SHOWDEFAULT), FALSE);
    UpdateWindow(window);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].message, WM_PAINT);

    // The default handling validated the window: nothing more to paint.
    received().clear();
    UpdateWindow(window);
    EXPECT_TRUE(pump().empty());
}

TEST_F(Painting, APendingPaintComesAfterTheQueuedMessages) {
    HWND window = open();
    ShowWindow(window, SW_SHOW);
    // The key arrives after the window became due for painting and is still delivered first,
    // because WM_PAINT is produced only once no other message waits.
    headless::key(window, 'A', headless::KeyAction::Press);
    std::vector<Received> messages = pump();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, WM_KEYDOWN);
    EXPECT_EQ(messages[1].message, WM_PAINT);
}

using Input = HeadlessTest;

// Letter keys use their upper-case character as the key code, so wParam is 'T' itself. The pump
// does not call TranslateMessage, so no character messages appear between these three.
TEST_F(Input, KeysArriveUntranslatedWithTheRepeatBit) {
    HWND window = open();
    headless::key(window, 'T', headless::KeyAction::Press);
    headless::key(window, 'T', headless::KeyAction::Repeat);
    headless::key(window, 'T', headless::KeyAction::Release);
    std::vector<Received> messages = pump();
    ASSERT_EQ(messages.size(), 3u);
    const UINT kinds[] = {WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP};
    // The release has the bit set as well, since a key being released was down before.
    const bool repeated[] = {false, true, true};  // bit 30: the key was down before
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].message, kinds[i]) << i;
        EXPECT_EQ(messages[i].wParam, WPARAM{'T'}) << i;
        EXPECT_EQ((messages[i].lParam >> 30) & 1, repeated[i] ? 1 : 0) << i;
    }
}

TEST_F(Input, MouseMessagesCarryThePositionAndDoubleClicksNeedTheClassStyle) {
    struct Case {
        int button;
        bool down;
        int clicks;
        bool doubleClickClass;
        UINT expected;
    };
    // With the double-click style, presses with an even click count become double clicks and odd
    // ones plain presses, so four quick clicks give down, double, down, double. Releases ignore
    // the count, and without the style a second press stays a plain one.
    const Case cases[] = {
        {0, true, 1, true, WM_LBUTTONDOWN},     {0, false, 1, true, WM_LBUTTONUP},
        {0, true, 2, true, WM_LBUTTONDBLCLK},   {0, true, 3, true, WM_LBUTTONDOWN},
        {0, true, 4, true, WM_LBUTTONDBLCLK},   {0, true, 2, false, WM_LBUTTONDOWN},
        {1, true, 1, true, WM_RBUTTONDOWN},     {1, true, 2, true, WM_RBUTTONDBLCLK},
        {1, false, 2, true, WM_RBUTTONUP},      {2, true, 1, true, WM_MBUTTONDOWN},
        {2, true, 2, true, WM_MBUTTONDBLCLK},   {2, false, 1, true, WM_MBUTTONUP},
    };
    HWND withDoubleClicks = open(true);
    HWND withoutDoubleClicks = open(false);
    for (const Case& c : cases) {
        HWND window = c.doubleClickClass ? withDoubleClicks : withoutDoubleClicks;
        // The move comes first so that each case yields exactly two messages, the position and
        // then the button.
        headless::moveMouse(window, 12, 34);
        headless::mouseButton(window, c.button, c.down, c.clicks);
        std::vector<Received> messages = pump();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].message, WM_MOUSEMOVE);
        EXPECT_EQ(messages[0].lParam, packed(12, 34));
        EXPECT_EQ(messages[1].message, c.expected)
            << "button " << c.button << " down " << c.down << " clicks " << c.clicks;
    }
}

TEST_F(Input, APositionLeftOfTheWindowKeepsOnlyItsLow16Bits) {
    HWND window = open();
    headless::moveMouse(window, -1, 5);
    std::vector<Received> messages = pump();
    ASSERT_EQ(messages.size(), 1u);
    // -1 is stored as 65535, so a handler must read the low half as a signed 16-bit number to get
    // -1 back.
    EXPECT_EQ(messages[0].lParam, packed(0xFFFF, 5));
}

TEST_F(Input, ResizeAndMinimiseGiveTheNewClientSize) {
    HWND window = open();
    headless::resize(window, 300, 120);
    // A client size of 0 x 0 stands for a minimised window and is reported through wParam. The two
    // resizes stay separate messages instead of merging into the latest.
    headless::resize(window, 0, 0);
    std::vector<Received> messages = pump();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, WM_SIZE);
    EXPECT_EQ(messages[0].lParam, packed(300, 120));
    EXPECT_EQ(messages[1].lParam, packed(0, 0));
    EXPECT_EQ(messages[1].wParam, SIZE_MINIMIZED);
}

TEST_F(Input, HeldKeysComeFromTheKeyboardStateNotFromMessages) {
    HWND window = open();
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    // Changes the keyboard state alone, without queueing a message. Bit 0x8000 of GetAsyncKeyState
    // tells whether the key is down now.
    headless::setKeyHeld(VK_SHIFT, true);
    EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_EQ(GetAsyncKeyState(VK_SPACE) & 0x8000, 0);
    // Nothing is pumped in this test, so the state must follow the press and the release at once,
    // while their messages still wait.
    headless::key(window, VK_UP, headless::KeyAction::Press);
    EXPECT_NE(GetAsyncKeyState(VK_UP) & 0x8000, 0) << "held before its message is handled";
    headless::key(window, VK_UP, headless::KeyAction::Release);
    EXPECT_EQ(GetAsyncKeyState(VK_UP) & 0x8000, 0);
}

using Lifecycle = HeadlessTest;

TEST_F(Lifecycle, CloseDestroysAndDropsTheWindowsQueuedMessages) {
    // Not opened through open(), because the window is destroyed during the test and TearDown
    // would otherwise destroy it again.
    HWND window = openRecordingWindow();
    headless::requestClose(window);
    headless::key(window, 'A', headless::KeyAction::Press);  // queued behind the close
    std::vector<Received> messages = pump();
    ASSERT_EQ(messages.size(), 2u);
    // The default handling of WM_CLOSE destroys the window, which sends WM_DESTROY from inside the
    // same dispatch.
    EXPECT_EQ(messages[0].message, WM_CLOSE);
    EXPECT_EQ(messages[1].message, WM_DESTROY) << "the key message died with the window";
    EXPECT_EQ(DestroyWindow(window), FALSE) << "already gone";
}

TEST_F(Lifecycle, TheQuitMessageComesAfterEarlierMessagesWithItsCode) {
    HWND window = open();
    headless::key(window, 'A', headless::KeyAction::Press);
    PostQuitMessage(7);
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_KEYDOWN);
    // PM_NOREMOVE leaves the quit message in place, so the next call must find it again.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "not removed by a peek";
    EXPECT_EQ(message.message, WM_QUIT);
    // The quit message belongs to no window, so a loop has to test for it instead of relying on
    // dispatch.
    EXPECT_EQ(message.hwnd, nullptr);
    EXPECT_EQ(message.wParam, WPARAM{7});
    // Once removed, the quit message does not come back.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Lifecycle, SwitchingDisplaysIsRefusedWhileAWindowExists) {
    // TearDown destroys this window, which lets the next test switch displays again.
    open();
    EXPECT_FALSE(platform::useHeadlessDisplay());
    EXPECT_FALSE(platform::useSdlDisplay());
}

TEST(Timer, CountsTheSetMillisecondsAndWrapsAt32Bits) {
    ASSERT_TRUE(platform::useHeadlessDisplay());
    // Choosing the headless display restarts its clock at a fixed value, so the count does not
    // depend on real time.
    EXPECT_EQ(timeGetTime(), platform::headless::kHeadlessStartMilliseconds);
    platform::headless::setMilliseconds(4294967000u);
    EXPECT_EQ(timeGetTime(), 4294967000u);
    platform::headless::advanceMilliseconds(496);
    // 4294967000 + 496 passes 2^32 = 4294967296 by 200. Unsigned subtraction still gives the
    // elapsed time across the wrap: 200 - 4294967000 is 496 in 32 bits.
    EXPECT_EQ(timeGetTime(), 200u);
}

}  // namespace
}  // namespace vrel::test
