#pragma once
// Every HCI command the tool sends: one class per command, each declaring its field layout.
// Public constructors and result fields are what the engine relies on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "co_hci/co_opcodes.h"
#include "co_hci/hci_command.h"

// ---- Reset and version -------------------------------------------------------------------

class HciReset : public HciCommand {
 public:
  HciReset();
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
};

class HciReadVersion : public HciCommand {
 public:
  HciReadVersion();
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int hci_ver = 0;
  int lmp_subversion = 0;
};

// ---- LE test commands ----------------------------------------------------------------------

class HciLeTestEnd : public HciCommand {
 public:
  HciLeTestEnd();
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int num_pkt_recv = 0;
};

class HciRxTest : public HciCommand {
 public:
  HciRxTest(int64_t channel, int64_t phy);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t channel, phy, mod_idx = 0;
};

class HciTxTest : public HciCommand {
 public:
  HciTxTest(int64_t channel, int64_t pkt_len, int64_t pkt_type, int64_t phy);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t channel, pkt_len, pkt_type, phy;
};

class HciRxTestV3 : public HciCommand {
 public:
  HciRxTestV3(int64_t channel, int64_t phy, int64_t cte_len, int64_t cte_type, int64_t slot,
              int64_t sp_len, std::string ant_id);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t channel, phy, test_type = 0, cte_len, cte_type, slot, sp_len;
  std::string ant_id;
};

class HciTxTestV4 : public HciCommand {
 public:
  HciTxTestV4(int64_t channel, int64_t pkt_len, int64_t pkt_type, int64_t phy, int64_t tx_pwr_lvl,
              int64_t cte_len = 0, int64_t cte_type = 0, int64_t sp_len = 0, std::string ant_id = "");
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t channel, pkt_len, pkt_type, phy, tx_pwr_lvl, cte_len, cte_type, sp_len;
  std::string ant_id;
};

// ---- Memory and register access --------------------------------------------------------------

class HciReadMemory : public HciCommand {
 public:
  explicit HciReadMemory(int64_t addr);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t addr;
  uint32_t memory_val = 0;
};

class HciReadDbgMemory : public HciCommand {
 public:
  explicit HciReadDbgMemory(int64_t addr);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t addr;
  uint32_t memory_val = 0;
};

class HciWriteDbgMemory : public HciCommand {
 public:
  HciWriteDbgMemory(int64_t addr, int64_t data);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t addr, data;
};

class HciDbgRegRead : public HciCommand {
 public:
  explicit HciDbgRegRead(int64_t reg_addr, bool is_tibro = false);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t reg_addr;
  bool is_tibro;
  uint32_t reg_data = 0;
};

class HciDbgRegWrite : public HciCommand {
 public:
  HciDbgRegWrite(int64_t reg_addr, int64_t reg_data, bool is_tibro = false);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t reg_addr, reg_data;
  bool is_tibro;
};

class HciReadPmuReg : public HciCommand {
 public:
  HciReadPmuReg(int64_t block, int64_t addr, bool is_pmu);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t block, addr;
  bool is_pmu;
  uint32_t reg_data = 0;
};

class HciWritePmuReg : public HciCommand {
 public:
  HciWritePmuReg(int64_t block, int64_t addr, int64_t reg_data, bool is_pmu);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t block, addr, reg_data;
  bool is_pmu;
};

// ---- Vendor service commands --------------------------------------------------------------

class HciSetXtalCapValue : public HciCommand {
 public:
  explicit HciSetXtalCapValue(int64_t data);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t data;
};

class HciTxCwModeControl : public HciCommand {
 public:
  explicit HciTxCwModeControl(int64_t channel);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t channel;
};

class HciSetPowerSaveMode : public HciCommand {
 public:
  explicit HciSetPowerSaveMode(int64_t mode);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t mode;
};

class HciStartGpioTest : public HciCommand {
 public:
  explicit HciStartGpioTest(std::vector<int64_t> gpio_list);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  std::vector<int64_t> gpio_list;
};

class HciGetMcuScore : public HciCommand {
 public:
  HciGetMcuScore(int64_t clock_mhz, int64_t iterations);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t clock_mhz, iterations;
  int score = 0;
};

class HciGetAteTag : public HciCommand {
 public:
  HciGetAteTag();
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  std::optional<std::string> ts_serial;  // 12 lower-case hex digits once answered
};

class HciGetTxNopTibro : public HciCommand {
 public:
  HciGetTxNopTibro();
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  uint32_t tx_nop = 0;
};

class HciSetDtmPktInterval : public HciCommand {
 public:
  explicit HciSetDtmPktInterval(int64_t interval);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t interval;
};

class HciSetCsTestUnsyncMode : public HciCommand {
 public:
  explicit HciSetCsTestUnsyncMode(int64_t enable);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t enable;
};

class HciXtal32kPinOut : public HciCommand {
 public:
  explicit HciXtal32kPinOut(int64_t pin);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t pin;
};

// ---- Channel-sounding test commands (no status kept; any answer of 7+ bytes completes) ------

class HciCsHopTx : public HciCommand {
 public:
  explicit HciCsHopTx(int64_t ch, int64_t txpwr = 127);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t ch, txpwr;
};

class HciCsTestMode2 : public HciCommand {
 public:
  // Throws HciInvalidArgument for a setting outside its allowed set.
  HciCsTestMode2(int64_t ch, int64_t txpwr = 127, int64_t t_sw_time = 0,
                 int64_t tone_antenna_config_selection = 0, int64_t tone_extension = 0);
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
  int64_t ch, txpwr, t_sw_time, tone_antenna_config_selection, tone_extension;
};

class HciCsStopHopTx : public HciCommand {
 public:
  HciCsStopHopTx();
  Bytes pack_cmd() const override;
  void handle_response(const Bytes& packet) override;
};
