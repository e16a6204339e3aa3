// Live plots under load: both the RSSI and the frequency-offset plot polling the virtual chip at
// a 10 ms period for 10 s, through the real window ("16M CAL." tab, its polling threads, posted
// events, QCustomPlot redraws).
//
// (a) readings per second of each plot against the ideal for the period plus one exchange, the
//     exchange measured in the same run (median of direct engine reads before the polling);
// (b) the GUI thread's CPU time over the run as a share of wall time: handling the readings and
//     repainting is all it has to do meanwhile.
// Also checked: chip exchanges per reading and plot redraws per reading.
//
//   bench_live_plots [--seconds S] [--period MS]
//
// Without a display the offscreen platform is used; under `xvfb-run -a` it paints to an X server.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "chipsim/virtual_chip.h"
#include "guitk/tabs/cal_tab.h"
#include "guitk/window/gui_tk.h"
#include "guitk/tabs/interface_tab.h"
#include "plots/plt_freqoffset.h"
#include "plots/plt_rssi.h"

namespace {

constexpr double DEFAULT_SECONDS = 10;
constexpr int DEFAULT_PERIOD_MS = 10;
constexpr int EXCHANGE_SAMPLES = 300;
constexpr double TARGET_RATE_SHARE = 0.90;
constexpr double TARGET_GUI_SHARE = 0.25;

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename Read>
double median_exchange_ms(Read read) {
  std::vector<double> samples;
  for (int i = 0; i < EXCHANGE_SAMPLES; ++i) {
    const double start = now_s();
    read();
    samples.push_back((now_s() - start) * 1000);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The polling prints a line per reading on both streams; they go to /dev/null while it runs so
// the figures are printed readably, and the writes still cost what they cost.
class QuietStreams {
 public:
  QuietStreams() {
    std::fflush(nullptr);
    std::cout.flush();
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStreams() {
    std::cout.flush();
    std::fflush(nullptr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_;
  int saved_err_;
};

void run_event_loop_for(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The floor: a bare thread that only waits the period the way the polling threads do, running
// beside them, shows how many wake-ups per second this machine gives right now.
class BareWaiter {
 public:
  explicit BareWaiter(int period_ms)
      : thread_([this, period_ms](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          while (!stop.stop_requested()) {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, std::chrono::milliseconds(period_ms), [] { return false; });
            ++wakeups_;
          }
        }) {}
  long take() { return wakeups_.exchange(0); }

 private:
  std::atomic<long> wakeups_{0};
  std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = DEFAULT_SECONDS;
  int period_ms = DEFAULT_PERIOD_MS;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--period")) period_ms = std::atoi(argv[i + 1]);
  }
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTemporaryDir work;  // no settings file: the window's defaults
  QDir::setCurrent(work.path());

  chipsim::VirtualChip chip;
  chip.start();
  int readings_rssi = 0, readings_offset = 0, replots = 0;
  long bare_wakeups = 0;
  double exchange_rssi_ms = 0, exchange_offset_ms = 0, gui_cpu_s = 0, wall_s = 0;
  size_t exchanges = 0;
  double replot_ms = 0;
  {
    guitk::GuiTk gui;
    gui.pin_port({chip.port_path(), "Sondel virtual chip"});
    gui.set_port_source([] { return std::vector<PortEntry>{}; });
    QuietStreams quiet;
    gui.start();
    gui.tab_if->open_com();
    if (!gui.is_com_ready()) return 1;
    guitk::CalTab& tab = *gui.built(gui.tab_cal);
    app_cmds::AppShell& engine = *gui.shared().cmd_shell;
    exchange_rssi_ms = median_exchange_ms([&] { engine.do_reportrssi(); });
    exchange_offset_ms = median_exchange_ms([&] { engine.do_reportfreq(); });

    tab.rssi_read_timeout_str->setText(QString::number(period_ms));
    tab.freqoffset_read_timeout_str->setText(QString::number(period_ms));
    tab.do_read_rssi();
    tab.do_read_freq_offset();
    for (plots::LivePlot* plot : tab.live_plots())
      QObject::connect(plot->window()->plot, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    QApplication::processEvents();
    chip.clear_journal();
    const int64_t rssi_before = tab.rssi_plot->x1();
    const int64_t offset_before = tab.freq_offset_plot->x1();
    BareWaiter bare(period_ms);
    const double cpu_start = thread_cpu_s();
    const double wall_start = now_s();
    bare.take();
    run_event_loop_for(seconds);
    bare_wakeups = bare.take();
    wall_s = now_s() - wall_start;
    gui_cpu_s = thread_cpu_s() - cpu_start;
    readings_rssi = static_cast<int>(tab.rssi_plot->x1() - rssi_before);
    readings_offset = static_cast<int>(tab.freq_offset_plot->x1() - offset_before);
    exchanges = chip.journal().size();
    replot_ms = (tab.rssi_plot->window()->plot->replotTime(true) + tab.freq_offset_plot->window()->plot->replotTime(true)) / 2;
    for (plots::LivePlot* plot : tab.live_plots()) plot->window()->close();
    tab.stop_polling();
  }

  const double bare_share = bare_wakeups / wall_s / (1000.0 / period_ms);
  std::printf("%-17s %6ld wake-ups in %.2f s = %7.1f/s; ideal %7.1f/s (%d ms): %5.1f%% (the machine's floor)\n",
              "bare waiter", bare_wakeups, wall_s, bare_wakeups / wall_s, 1000.0 / period_ms, period_ms,
              100 * bare_share);
  const auto rate_line = [&](const char* what, int readings, double exchange_ms) {
    const double rate = readings / wall_s;
    const double ideal = 1000.0 / (period_ms + exchange_ms);
    std::printf("%-17s %6d readings in %.2f s = %7.1f/s; ideal %7.1f/s (%d ms + %.3f ms exchange): %5.1f%%,"
                " %5.1f%% of the floor\n",
                what, readings, wall_s, rate, ideal, period_ms, exchange_ms, 100 * rate / ideal,
                100 * rate / ideal / bare_share);
    return rate / ideal;
  };
  const double share_rssi = rate_line("RSSI plot", readings_rssi, exchange_rssi_ms);
  const double share_offset = rate_line("Freq. offset plot", readings_offset, exchange_offset_ms);
  const int readings = readings_rssi + readings_offset;
  const double gui_share = gui_cpu_s / wall_s;
  std::printf("exchanges per reading %.3f, redraws per reading %.3f\n",
              readings ? static_cast<double>(exchanges) / readings : 0.0,
              readings ? static_cast<double>(replots) / readings : 0.0);
  std::printf("GUI thread busy %.3f s of %.2f s wall; a redraw takes %.3f ms\n", gui_cpu_s, wall_s, replot_ms);
  const bool met = share_rssi >= TARGET_RATE_SHARE && share_offset >= TARGET_RATE_SHARE && gui_share <= TARGET_GUI_SHARE;
  std::printf("ratios: RSSI %.1f%%, offset %.1f%% of ideal (target >= 90%%; bare waiter %.1f%%); GUI thread %.1f%% busy"
              " (target <= 25%%): %s\n",
              100 * share_rssi, 100 * share_offset, 100 * bare_share, 100 * gui_share, met ? "met" : "missed");
  return 0;
}
