// KvConsoleClient: connects to the tracking server through the system client
// library and prints glasses and stylus poses, button, tap and slider events
// and display-station state as they arrive, with a line of rates each second.
//   KvConsoleClient [--seconds=N] [--server=HOST] [--pose-interval-ms=N]
// --seconds=0 (the default) runs until Ctrl-C. Poses are printed at most once
// per interval for each target (0 prints every pose); every pose is counted.
// Exit code: 0 when the client connected, 1 when it never did, 2 for a bad
// command line.
#include "KvSystemClient/SystemClient.h"
#include "ToolArguments.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using SystemClientEvents::ButtonEventArgs;
using SystemClientEvents::MoveEventArgs;
using SystemClientEvents::SliderEventArgs;
using SystemClientEvents::TapEventArgs;

using kvtool::parseNumber;

// Returns the exit code for a bad command line, so that main can report and leave in one
// statement. The help option uses the same text but drops this value and exits with 0.
int usage(const char* why)
{
    std::fprintf(stderr,
                 "KvConsoleClient: %s\n"
                 "usage: KvConsoleClient [--seconds=N] [--server=HOST] [--pose-interval-ms=N]\n",
                 why);
    return 2;
}

// Rotation of a row-major pose as angles about x, y and z (R = Rz * Ry * Rx), degrees.
void eulerDegrees(const float* m, double& rx, double& ry, double& rz)
{
    constexpr double kDeg = 180.0 / 3.14159265358979323846;
    // With this order of rotations m[8] is -sin(ry). Rounding can push it slightly past 1 in size,
    // where asin would give NaN, hence the clamp.
    ry = std::asin(std::fmax(-1.0, std::fmin(1.0, -double(m[8])))) * kDeg;
    // Both arguments carry the same factor cos(ry), which cancels while it is positive. Near ry =
    // 90 or -90 degrees it goes to zero, and rx and rz are then no longer determined separately. A
    // quarter turn about z has m[4] = 1 and m[0] = 0, so rz is 90.
    rx = std::atan2(double(m[9]), double(m[10])) * kDeg;
    rz = std::atan2(double(m[4]), double(m[0])) * kDeg;
}

// Writes whole lines to stdout. The lock covers the text, the newline and the flush together, so
// lines printed from different threads cannot mix; the flush makes each line visible at once even
// when the output is piped.
class Printer {
public:
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        std::lock_guard lock(m_mutex);
        va_list args;
        va_start(args, format);
        std::vfprintf(stdout, format, args);
        va_end(args);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

// An event count that handlers may raise from any thread while another thread reports it. Only the
// total is atomic: the mark is a plain value, so sinceLastReport must be called from one thread at
// a time, as main's loop does.
struct Counter {
    std::atomic<long> total{0};
    long atLastReport = 0;
    // Count since the last report; moves the mark.
    long sinceLastReport()
    {
        // The total is read once, so an event arriving during the report falls into the next one.
        // With a mark of 150 and a total of 250 the result is 100 and the mark moves to 250.
        const long now = total.load();
        const long delta = now - atLastReport;
        atLastReport = now;
        return delta;
    }
};

// Turns the client's events into printed lines and counts. The handlers are registered with a
// pointer to this object, so it must outlive their use by the client; main declares it before the
// client and so destroys it after.
class Console : public kivora::system::SystemVelmoraConnected, public kivora::system::SystemTrackingReadyChanged {
public:
    Console(Printer& out, int poseIntervalMs) : m_out(out), m_poseInterval(std::chrono::milliseconds(poseIntervalMs)) {}

    void attach(kivora::system::SystemClient& client)
    {
        using namespace SystemClientEvents;
        client.addGlassesMoveHandler(MoveEventHandler::from<&Console::onGlasses>(this));
        client.addStylusMoveHandler(MoveEventHandler::from<&Console::onStylus>(this));
        client.addButtonPressHandler(ButtonEventHandler::from<&Console::onButtonPress>(this));
        client.addButtonReleaseHandler(ButtonEventHandler::from<&Console::onButtonRelease>(this));
        client.addButtonClickHandler(ButtonEventHandler::from<&Console::onButtonClick>(this));
        client.addButtonDoubleClickHandler(ButtonEventHandler::from<&Console::onButtonDoubleClick>(this));
        client.addStylusPressHandler(TapEventHandler::from<&Console::onTapPress>(this));
        client.addStylusReleaseHandler(TapEventHandler::from<&Console::onTapRelease>(this));
        client.addStylusHoldHandler(TapEventHandler::from<&Console::onTapHold>(this));
        client.addStylusSingleTapHandler(TapEventHandler::from<&Console::onTapSingle>(this));
        client.addStylusDoubleTapHandler(TapEventHandler::from<&Console::onTapDouble>(this));
        client.addStylusSliderPressHandler(SliderEventHandler::from<&Console::onSliderPress>(this));
        client.addStylusSliderReleaseHandler(SliderEventHandler::from<&Console::onSliderRelease>(this));
        client.addStylusSliderHoldHandler(SliderEventHandler::from<&Console::onSliderHold>(this));
        client.addStylusSliderSingleTapHandler(SliderEventHandler::from<&Console::onSliderSingleTap>(this));
        client.addStylusSliderDoubleTapHandler(SliderEventHandler::from<&Console::onSliderDoubleTap>(this));
        client.addStylusSliderMoveHandler(SliderEventHandler::from<&Console::onSliderMove>(this));
        client.addVelmoraConnectedHandler(this);
        client.addTrackingReadyHandler(this);
    }

    void onVelmoraConnected(const kivora::system::VelmoraConnectedEventRecord& r) override
    {
        // The precision in %.24s stops the read after 24 characters, so a serial that fills its
        // field needs no NUL. Any state other than 1 prints as disconnected.
        m_out.line("station %s serial=%.24s stylus-model=%d pitch=%.1f deg t=%.3f",
                   r.state == 1 ? "connected" : "disconnected", r.stationSerial, int(r.stylusModel), double(r.pitch),
                   r.time);
    }
    void onTrackingReadyChanged(const kivora::system::TrackingReadyChangedRecord& r) override
    {
        m_out.line("ready station=%d stylus=%d tracking=%d version=%d t=%.3f", r.stationReady, r.stylusReady,
                   r.trackingReady, r.versionReady, r.time);
    }

    // One line of rates since the last report, `seconds` apart.
    void reportRates(double seconds)
    {
        // Each call moves the marks of all five counters, so a second caller would take events
        // away from the first one's rates. The divisor is the measured time: 105 poses in 1.05 s
        // print as 100.0/s.
        const long glasses = m_glasses.sinceLastReport(), stylus = m_stylus.sinceLastReport();
        const long buttons = m_buttons.sinceLastReport(), taps = m_taps.sinceLastReport();
        const long slider = m_slider.sinceLastReport();
        m_out.line("rates glasses=%.1f/s stylus=%.1f/s buttons=%.1f/s taps=%.1f/s slider=%.1f/s", glasses / seconds,
                   stylus / seconds, buttons / seconds, taps / seconds, slider / seconds);
    }
    void reportSummary(double seconds)
    {
        // Uses the running totals and leaves the report marks alone. The time must be above zero,
        // which main ensures.
        m_out.line("summary seconds=%.1f glasses=%ld (%.1f/s) stylus=%ld (%.1f/s) buttons=%ld taps=%ld slider=%ld",
                   seconds, m_glasses.total.load(), m_glasses.total.load() / seconds, m_stylus.total.load(),
                   m_stylus.total.load() / seconds, m_buttons.total.load(), m_taps.total.load(),
                   m_slider.total.load());
    }

private:
    // Shared by both targets, each with its own counter and print time, so a busy stylus cannot
    // hold back the glasses' lines. The print time is not atomic: calls for one target must not
    // overlap.
    void pose(const char* name, const MoveEventArgs& e, Counter& counter, Clock::time_point& lastPrinted)
    {
        // Counted before the interval check, so that the rates include poses that are not printed.
        ++counter.total;
        const auto now = Clock::now();
        if (m_poseInterval.count() > 0 && now - lastPrinted < m_poseInterval)
            return;
        // The interval runs from the last printed pose, not from the last one received. At 200 ms,
        // with poses at 0, 150 and 210 ms, the second is dropped, the third is printed and the
        // next line comes no earlier than 410 ms.
        lastPrinted = now;
        double rx, ry, rz;
        eulerDegrees(e.pose, rx, ry, rz);
        // Elements 3, 7 and 11 end the three rows of four and hold the translation; the factor
        // 1000 turns metres into millimetres.
        m_out.line("%s pose t=%.3f pos=(%.1f, %.1f, %.1f) mm rot=(%.1f, %.1f, %.1f) deg", name, e.time,
                   1000.0 * e.pose[3], 1000.0 * e.pose[7], 1000.0 * e.pose[11], rx, ry, rz);
    }
    void onGlasses(const MoveEventArgs& e) { pose("glasses", e, m_glasses, m_glassesPrinted); }
    void onStylus(const MoveEventArgs& e) { pose("stylus", e, m_stylus, m_stylusPrinted); }

    void button(const char* kind, const ButtonEventArgs& e)
    {
        // All kinds share one counter, so a press and its release count as two. Unlike poses,
        // every button event is printed.
        ++m_buttons.total;
        m_out.line("button %s %d t=%.3f", kind, int(e.button), e.time);
    }
    void onButtonPress(const ButtonEventArgs& e) { button("press", e); }
    void onButtonRelease(const ButtonEventArgs& e) { button("release", e); }
    void onButtonClick(const ButtonEventArgs& e) { button("click", e); }
    void onButtonDoubleClick(const ButtonEventArgs& e) { button("double-click", e); }

    void tap(const char* kind, const TapEventArgs& e)
    {
        ++m_taps.total;
        m_out.line("tap %s t=%.3f tip=(%.1f, %.1f, %.1f) mm", kind, e.time, 1000.0 * e.pose[3], 1000.0 * e.pose[7],
                   1000.0 * e.pose[11]);
    }
    void onTapPress(const TapEventArgs& e) { tap("press", e); }
    void onTapRelease(const TapEventArgs& e) { tap("release", e); }
    void onTapHold(const TapEventArgs& e) { tap("hold", e); }
    void onTapSingle(const TapEventArgs& e) { tap("single", e); }
    void onTapDouble(const TapEventArgs& e) { tap("double", e); }

    void slider(const char* kind, const SliderEventArgs& e)
    {
        // Moves count here as well and are printed without an interval, so a sliding finger can
        // produce many lines.
        ++m_slider.total;
        m_out.line("slider %s position=%.3f %s t=%.3f", kind, e.position, e.pressed ? "pressed" : "released", e.time);
    }
    void onSliderPress(const SliderEventArgs& e) { slider("press", e); }
    void onSliderRelease(const SliderEventArgs& e) { slider("release", e); }
    void onSliderHold(const SliderEventArgs& e) { slider("hold", e); }
    void onSliderSingleTap(const SliderEventArgs& e) { slider("single-tap", e); }
    void onSliderDoubleTap(const SliderEventArgs& e) { slider("double-tap", e); }
    void onSliderMove(const SliderEventArgs& e) { slider("move", e); }

    Printer& m_out;
    const Clock::duration m_poseInterval;
    Counter m_glasses, m_stylus, m_buttons, m_taps, m_slider;
    // Starting at the clock's epoch makes the first pose of each target print at once, unless the
    // clock itself is younger than the interval.
    Clock::time_point m_glassesPrinted{}, m_stylusPrinted{};
};

}  // namespace

int main(int argc, char** argv)
{
    long seconds = 0;
    long poseIntervalMs = 200;
    std::string server;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The offset added to argv[i] below is the prefix's length, 10 here.
        if (a.rfind("--seconds=", 0) == 0) {
            if (!parseNumber(argv[i] + 10, 0, 86400, seconds))
                return usage(("bad duration: " + a).c_str());
        } else if (a.rfind("--pose-interval-ms=", 0) == 0) {
            if (!parseNumber(argv[i] + 19, 0, 60000, poseIntervalMs))
                return usage(("bad pose interval: " + a).c_str());
        } else if (a.rfind("--server=", 0) == 0 && a.size() > 9) {
            // An empty --server= does not get here and is reported as an unknown option.
            server = a.substr(9);
        } else if (a == "--help" || a == "-h") {
            usage("console client of the tracking server");
            return 0;
        } else {
            return usage(("unknown option: " + a).c_str());
        }
    }
    // Installed before the first connection attempt, so that Ctrl-C during the retries also ends
    // in a summary. The handler only sets a flag, which the loops below poll.
    kvtool::watchStopSignals();

    Printer out;
    Console console(out, int(poseIntervalMs));
    kivora::system::SystemClientOptions options;
    // The server is started by whoever runs this client; no service is restarted.
    options.service = std::make_shared<mvr::NoServerService>();
    kivora::system::SystemClient client("KvConsoleClient", options);

    const auto start = Clock::now();
    // The time limit includes connecting: with --seconds=10, four seconds of retries leave six of
    // events. At 0 the deadline equals the start, so timeUp must test seconds before comparing.
    const auto deadline = start + std::chrono::seconds(seconds);
    auto timeUp = [&] { return kvtool::stopRequested.load() || (seconds > 0 && Clock::now() >= deadline); };
    const std::string connectOptions = server.empty() ? std::string() : "-SERVER=" + server;
    bool connected = false;
    while (!timeUp()) {
        // Cleared on every attempt, so that the text of an earlier failure is not shown again.
        char error[512] = "";
        if (client.connect(connectOptions.c_str(), sizeof error, error)) {
            connected = true;
            break;
        }
        out.line("not connected: %s", error[0] ? error : "no server answered");
        // A stop request or the deadline is noticed only after this pause, up to a second late.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Handlers belong to the session that connect made.
    if (connected)
        console.attach(client);
    // The handlers are already attached, so event lines may appear before this one.
    if (connected)
        out.line("connected to the tracking server%s%s", server.empty() ? "" : " on ", server.c_str());

    // Taken after connecting, so that the retries do not lower the first rates.
    auto lastReport = Clock::now();
    while (connected && !timeUp()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        // The 50 ms polling makes a report slightly late, so the real time since the last one is
        // passed on rather than a fixed second.
        if (now - lastReport >= std::chrono::seconds(1)) {
            console.reportRates(std::chrono::duration<double>(now - lastReport).count());
            lastReport = now;
        }
    }
    client.disconnect();
    // The summary is printed even when no connection was made. Its time includes the retries and
    // is held to at least a millisecond, which keeps the rates from dividing by zero.
    console.reportSummary(std::fmax(std::chrono::duration<double>(Clock::now() - start).count(), 0.001));
    return connected ? 0 : 1;
}
