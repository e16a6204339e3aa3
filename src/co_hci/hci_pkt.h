/*
 * Declares one class per HCI command the tool sends, each deriving from CompleteEventCommand or
 * CsTestCommand. Constructor arguments are kept as public fields, and a params override turns them
 * into the wire fields that pack_cmd width-checks and packs. Result fields keep their defaults
 * until the base accepts an answer and calls store_results, which only classes with return values
 * override. The channel-sounding classes keep only the answer's status.
 */
#pragma once
// Every HCI command the tool sends: one class per command, each declaring its parameter fields
// and where its results sit in the answer. Public constructors and result fields are what the
// engine relies on; packing and answer recognition come from the bases in hci_command_base.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "co_hci/co_opcodes.h"
#include "co_hci/hci_command_base.h"

// ---- Reset and version -------------------------------------------------------------------

class HciReset : public CompleteEventCommand {
 public:
  // With no params override it packs as the four header bytes only, with a length byte of 0.
  HciReset();
};

class HciReadVersion : public CompleteEventCommand {
 public:
  HciReadVersion();
  // Both stay 0 unless store_results runs for an accepted answer.
  int hci_ver = 0;
  int lmp_subversion = 0;

 private:
  void store_results(const hci_fields::ReturnValues& values) override;
};

// ---- LE test commands ----------------------------------------------------------------------

// The transmitter test's payload types by their value (pkt_type).
inline constexpr const char* LE_TEST_PAYLOAD_NAMES[] = {"PRBS9",    "11110000",  "10101010", "PRBS15",
                                                        "all ones", "all zeros", "00001111", "01010101"};

class HciLeTestEnd : public CompleteEventCommand {
 public:
  HciLeTestEnd();
  // This stays 0 when the answer is not accepted or its results are not stored.
  int num_pkt_recv = 0;

 private:
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciRxTest : public CompleteEventCommand {
 public:
  HciRxTest(int64_t channel, int64_t phy);
  // mod_idx is not a constructor argument; it starts at 0 and, like the others, is a public field.
  int64_t channel, phy, mod_idx = 0;

 private:
  // pack_cmd calls this each time it packs, so a field whose value does not fit its width throws
  // there, not at construction.
  std::vector<hci_fields::Field> params() const override;
};

class HciTxTest : public CompleteEventCommand {
 public:
  HciTxTest(int64_t channel, int64_t pkt_len, int64_t pkt_type, int64_t phy);
  int64_t channel, pkt_len, pkt_type, phy;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciRxTestV3 : public CompleteEventCommand {
 public:
  HciRxTestV3(int64_t channel, int64_t phy, int64_t cte_len, int64_t cte_type, int64_t slot,
              int64_t sp_len, std::string ant_id);
  // test_type is not a constructor argument and starts at 0.
  int64_t channel, phy, test_type = 0, cte_len, cte_type, slot, sp_len;
  std::string ant_id;

 private:
  // Throws HciInvalidArgument for antenna-ID text that is not whole hexadecimal pairs.
  std::vector<hci_fields::Field> params() const override;
};

class HciTxTestV4 : public CompleteEventCommand {
 public:
  HciTxTestV4(int64_t channel, int64_t pkt_len, int64_t pkt_type, int64_t phy, int64_t tx_pwr_lvl,
              int64_t cte_len = 0, int64_t cte_type = 0, int64_t sp_len = 0,
              std::string ant_id = "");
  // The defaults leave the CTE fields at 0 and ant_id empty.
  int64_t channel, pkt_len, pkt_type, phy, tx_pwr_lvl, cte_len, cte_type, sp_len;
  std::string ant_id;

 private:
  // Throws HciInvalidArgument for antenna-ID text that is not whole hexadecimal pairs.
  std::vector<hci_fields::Field> params() const override;
};

// ---- Memory and register access --------------------------------------------------------------

class HciReadMemory : public CompleteEventCommand {
 public:
  explicit HciReadMemory(int64_t addr);
  int64_t addr;
  // Held in 32 bits, so store_results can keep at most 32 bits of the answer.
  uint32_t memory_val = 0;

 private:
  std::vector<hci_fields::Field> params() const override;
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciReadDbgMemory : public CompleteEventCommand {
 public:
  explicit HciReadDbgMemory(int64_t addr);
  int64_t addr;
  // This has the same shape as HciReadMemory but is a separate class with its own opcode and
  // layout.
  uint32_t memory_val = 0;

 private:
  std::vector<hci_fields::Field> params() const override;
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciWriteDbgMemory : public CompleteEventCommand {
 public:
  HciWriteDbgMemory(int64_t addr, int64_t data);
  int64_t addr, data;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciDbgRegRead : public CompleteEventCommand {
 public:
  explicit HciDbgRegRead(int64_t reg_addr, bool is_tibro = false);
  int64_t reg_addr;
  // is_tibro defaults to false and, as a public field, is part of what params describes.
  bool is_tibro;
  uint32_t reg_data = 0;

 private:
  std::vector<hci_fields::Field> params() const override;
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciDbgRegWrite : public CompleteEventCommand {
 public:
  HciDbgRegWrite(int64_t reg_addr, int64_t reg_data, bool is_tibro = false);
  int64_t reg_addr, reg_data;
  bool is_tibro;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciReadPmuReg : public CompleteEventCommand {
 public:
  HciReadPmuReg(int64_t block, int64_t addr, bool is_pmu);
  int64_t block, addr;
  // is_pmu has no default, so every caller must choose it.
  bool is_pmu;
  uint32_t reg_data = 0;

 private:
  std::vector<hci_fields::Field> params() const override;
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciWritePmuReg : public CompleteEventCommand {
 public:
  HciWritePmuReg(int64_t block, int64_t addr, int64_t reg_data, bool is_pmu);
  int64_t block, addr, reg_data;
  bool is_pmu;

 private:
  std::vector<hci_fields::Field> params() const override;
};

// ---- Vendor service commands --------------------------------------------------------------

class HciSetXtalCapValue : public CompleteEventCommand {
 public:
  explicit HciSetXtalCapValue(int64_t data);
  int64_t data;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciTxCwModeControl : public CompleteEventCommand {
 public:
  explicit HciTxCwModeControl(int64_t channel);
  int64_t channel;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciSetPowerSaveMode : public CompleteEventCommand {
 public:
  explicit HciSetPowerSaveMode(int64_t mode);
  int64_t mode;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciStartGpioTest : public CompleteEventCommand {
 public:
  // Every entry adds to the parameter length, and pack_cmd throws once the total exceeds 255
  // bytes, which bounds how long the list can be.
  explicit HciStartGpioTest(std::vector<int64_t> gpio_list);
  std::vector<int64_t> gpio_list;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciGetMcuScore : public CompleteEventCommand {
 public:
  HciGetMcuScore(int64_t clock_mhz, int64_t iterations);
  int64_t clock_mhz, iterations;
  // It stays 0 until an accepted answer is stored.
  int score = 0;

 private:
  std::vector<hci_fields::Field> params() const override;
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciGetAteTag : public CompleteEventCommand {
 public:
  HciGetAteTag();
  // The optional tells a tag not yet read apart from any string the chip returns.
  std::optional<std::string> ts_serial;  // 12 lower-case hex digits once answered

 private:
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciGetTxNopTibro : public CompleteEventCommand {
 public:
  HciGetTxNopTibro();
  // This stays 0 until store_results runs.
  uint32_t tx_nop = 0;

 private:
  void store_results(const hci_fields::ReturnValues& values) override;
};

class HciSetDtmPktInterval : public CompleteEventCommand {
 public:
  explicit HciSetDtmPktInterval(int64_t interval);
  int64_t interval;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciSetCsTestUnsyncMode : public CompleteEventCommand {
 public:
  explicit HciSetCsTestUnsyncMode(int64_t enable);
  int64_t enable;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciXtal32kPinOut : public CompleteEventCommand {
 public:
  explicit HciXtal32kPinOut(int64_t pin);
  int64_t pin;

 private:
  std::vector<hci_fields::Field> params() const override;
};

// ---- Channel-sounding test commands (Command Status or Complete for their own opcode) ------

class HciCsHopTx : public CsTestCommand {
 public:
  // txpwr defaults to 127; as a CsTestCommand, its read_back_len is the 7-byte Command Status
  // length.
  explicit HciCsHopTx(int64_t ch, int64_t txpwr = 127);
  int64_t ch, txpwr;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciCsTestMode2 : public CsTestCommand {
 public:
  // Throws HciInvalidArgument for a setting outside its allowed set.
  HciCsTestMode2(int64_t ch, int64_t txpwr = 127, int64_t t_sw_time = 0,
                 int64_t tone_antenna_config_selection = 0, int64_t tone_extension = 0);
  // These public fields are what params packs.
  int64_t ch, txpwr, t_sw_time, tone_antenna_config_selection, tone_extension;

 private:
  std::vector<hci_fields::Field> params() const override;
};

class HciCsStopHopTx : public CsTestCommand {
 public:
  // It has no parameters and completes on the first Command Status or Command Complete event that
  // carries its opcode.
  HciCsStopHopTx();
};
