/*
 * Holds the line dashboard's page as one HTML string and computes the Content-Security-Policy it
 * is served with. The page redraws its yield, station, slot, failure Pareto, cycle and measurement
 * panels every 5 s from JSON fetched from the server's /api paths. dashboard_content_policy hashes
 * the page's inline script, so the policy lets that exact script run, together with scripts from
 * the page's own origin such as /chart.min.js.
 */
#include "dashboard/dashboard_page.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace dashboard {

// refresh fetches the five /api paths together, so one failed request leaves every panel unchanged
// and only the status line shows the error. Each chart is built once per canvas id and then
// updated in place. The markers plugin places a line at (value − first edge) / bin width − 0.5 on
// the category axis. With edges 0, 1, 2, … a value of 1.5 gives 1.0, the middle of the second bar,
// whose label is its bin midpoint 1.500. fillChoices rebuilds the selector only when the names
// change, and keeps the current choice.
const char* const DASHBOARD_PAGE = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Line dashboard</title>
<script src="/chart.min.js"></script>
<style>
  body { font-family: "DejaVu Sans", sans-serif; margin: 16px; background: #f4f5f7; color: #222; }
  h1 { font-size: 20px; margin: 0 0 12px; }
  h2 { font-size: 15px; margin: 0 0 8px; }
  .grid { display: grid; grid-template-columns: repeat(3, 1fr); gap: 12px; }
  .card { background: #fff; border-radius: 6px; padding: 12px; box-shadow: 0 1px 2px rgba(0,0,0,.15); }
  .wide { grid-column: span 2; }
  .big { font-size: 44px; font-weight: bold; }
  table { border-collapse: collapse; width: 100%; font-size: 12px; }
  td, th { padding: 2px 6px; text-align: left; border-bottom: 1px solid #e4e4e4; }
  tr.outcome-PASS td.outcome { color: #fff; background: #2e7d32; }
  tr.outcome-FAIL td.outcome { color: #fff; background: #c62828; }
  tr.outcome-ERROR td.outcome { color: #000; background: #f9a825; }
  tr.outcome-ABORTED td.outcome { color: #fff; background: #757575; }
  tr.stale td { color: #c62828; font-weight: bold; }
  ol#pareto { font-size: 13px; margin: 8px 0 0; }
  #status { font-size: 12px; color: #666; }
  canvas { max-height: 220px; }
</style>
</head>
<body data-refreshes="0">
<h1>Line dashboard <span id="status">loading…</span></h1>
<div class="grid">
  <div class="card"><h2>First-pass yield, last 24 h</h2><div class="big" id="fpy">–</div><div id="fpy-detail"></div></div>
  <div class="card wide"><h2>First-pass yield per hour</h2><canvas id="hourly"></canvas></div>
  <div class="card"><h2>Stations</h2><table><thead><tr><th>station</th><th>cycles</th><th>yield</th><th>last record</th></tr></thead><tbody id="stations"></tbody></table></div>
  <div class="card"><h2>Yield per slot</h2><table><thead><tr><th>station</th><th>slot</th><th>yield</th><th>cycles</th></tr></thead><tbody id="slots"></tbody></table></div>
  <div class="card"><h2>Failure Pareto</h2><canvas id="pareto-chart"></canvas><ol id="pareto"></ol></div>
  <div class="card wide"><h2>Measurement <select id="measurement"></select></h2><canvas id="histogram"></canvas><div id="measure-stats"></div></div>
  <div class="card"><h2>Last 50 cycles</h2><div style="max-height: 420px; overflow-y: auto"><table><thead><tr><th>start (UTC)</th><th>station</th><th>slot</th><th>serial</th><th>outcome</th></tr></thead><tbody id="cycles"></tbody></table></div></div>
</div>
<script>
"use strict";
const REFRESH_MS = 5000;
const charts = {};
const haveCharts = typeof Chart !== "undefined";
// Without its library a chart would stay an empty box: say why in its place.
if (!haveCharts)
  for (const canvas of document.querySelectorAll("canvas")) {
    const note = document.createElement("p");
    note.className = "chart-missing";
    note.textContent = "chart library missing";
    canvas.replaceWith(note);
  }

function text(value) { return value === null || value === undefined ? "–" : String(value); }
function fixed(value, digits) { return value === null || value === undefined ? "–" : Number(value).toFixed(digits); }
function percent(count) { return count.tested ? count.percent.toFixed(1) + " %" : "–"; }
function cell(row, value, className) {
  const td = row.insertCell();
  td.textContent = value;
  if (className) td.className = className;
  return td;
}
async function load(path) {
  const response = await fetch(path, {cache: "no-store"});
  if (!response.ok) throw new Error(path + ": " + response.status);
  return response.json();
}
function draw(id, config) {
  if (!haveCharts) return;
  if (charts[id]) { charts[id].data = config.data; charts[id].options = config.options; charts[id].update("none"); return; }
  charts[id] = new Chart(document.getElementById(id), config);
}

// Vertical lines at the limits and the mean of the histogram, placed by value between bin edges.
const markers = {
  id: "markers",
  afterDatasetsDraw(chart, args, options) {
    const edges = options.edges, lines = options.lines || [];
    if (!edges || edges.length < 2) return;
    const x = chart.scales.x, area = chart.chartArea, width = edges[1] - edges[0];
    const ctx = chart.ctx;
    for (const line of lines) {
      if (line.value === null) continue;
      const px = x.getPixelForValue((line.value - edges[0]) / width - 0.5);
      ctx.save(); ctx.strokeStyle = line.colour; ctx.lineWidth = 2; ctx.setLineDash(line.dash || []);
      ctx.beginPath(); ctx.moveTo(px, area.top); ctx.lineTo(px, area.bottom); ctx.stroke();
      ctx.fillStyle = line.colour; ctx.fillText(line.label, px + 3, area.top + 10); ctx.restore();
    }
  }
};

function showYield(data) {
  document.getElementById("fpy").textContent = percent(data.first_pass);
  document.getElementById("fpy-detail").textContent = data.first_pass.passed + " of " + data.first_pass.tested + " devices passed their first cycle";
  draw("hourly", {type: "bar", data: {labels: data.hourly.map(h => h.hour.slice(11)),
      datasets: [{label: "first-pass yield %", data: data.hourly.map(h => h.first_pass.percent), backgroundColor: "#1565c0"}]},
    options: {animation: false, scales: {y: {min: 0, max: 100}}, plugins: {legend: {display: false}}}});
  const slots = document.getElementById("slots");
  slots.replaceChildren();
  for (const s of data.per_slot) {
    const row = slots.insertRow();
    cell(row, s.station); cell(row, s.slot); cell(row, percent(s.cycles)); cell(row, s.cycles.tested);
  }
  return data.per_station;
}
function showStations(perStation, stations) {
  const yields = Object.fromEntries(perStation.map(s => [s.station, s.cycles]));
  const body = document.getElementById("stations");
  body.replaceChildren();
  for (const s of stations) {
    const row = body.insertRow();
    row.dataset.station = s.station;
    if (s.stale) row.className = "stale";
    cell(row, s.station); cell(row, s.cycles); cell(row, yields[s.station] ? percent(yields[s.station]) : "–");
    cell(row, s.last_record.replace("T", " ").slice(0, 19) + (s.stale ? " (quiet)" : ""));
  }
}
function showPareto(failures) {
  const list = document.getElementById("pareto");
  list.replaceChildren();
  for (const f of failures) {
    const item = document.createElement("li");
    item.dataset.name = f.name; item.dataset.failures = f.failures;
    item.textContent = f.name + ": " + f.failures;
    list.appendChild(item);
  }
  draw("pareto-chart", {type: "bar", data: {labels: failures.map(f => f.name),
      datasets: [{label: "failures", data: failures.map(f => f.failures), backgroundColor: "#c62828"}]},
    options: {animation: false, indexAxis: "y", plugins: {legend: {display: false}}}});
}
function showCycles(cycles) {
  const body = document.getElementById("cycles");
  body.replaceChildren();
  for (const c of cycles) {
    const row = body.insertRow();
    row.className = "outcome-" + c.outcome;
    cell(row, c.start.replace("T", " ").slice(0, 19)); cell(row, c.station); cell(row, c.slot);
    cell(row, c.serial || "–"); cell(row, c.outcome, "outcome").title = c.error;
  }
}
function fillChoices(measurements) {
  const select = document.getElementById("measurement");
  const names = [...new Set(measurements.map(m => m.name))];
  if (select.options.length === names.length && names.every((n, i) => select.options[i].value === n)) return;
  const chosen = select.value;
  select.replaceChildren(...names.map(n => new Option(n, n)));
  if (names.includes(chosen)) select.value = chosen;
}
async function showMeasurement() {
  const name = document.getElementById("measurement").value;
  if (!name) return;
  const m = await load("/api/measurements/" + encodeURIComponent(name) + "?bins=20");
  const edges = m.histogram.edges;
  const stats = document.getElementById("measure-stats");
  stats.dataset.name = m.name;
  const unit = m.unit ? " " + m.unit : "";
  stats.textContent = "n " + (m.figures_count ?? m.count) + ", mean " + fixed(m.mean, 4) + unit + ", std dev " + fixed(m.stddev, 4) +
      ", limits " + text(m.low) + " … " + text(m.high) + ", Cpk " + fixed(m.cpk, 3);
  draw("histogram", {type: "bar", plugins: [markers], data: {labels: edges.slice(0, -1).map((e, i) => ((e + edges[i + 1]) / 2).toPrecision(4)),
      datasets: [{label: m.name, data: m.histogram.counts, backgroundColor: "#6a1b9a", barPercentage: 1, categoryPercentage: 1}]},
    options: {animation: false, plugins: {legend: {display: false}, markers: {edges: edges, lines: [
      {value: m.low, colour: "#c62828", label: "low"}, {value: m.high, colour: "#c62828", label: "high"},
      {value: m.mean ?? null, colour: "#2e7d32", label: "mean", dash: [4, 3]}]}}}});
}
async function refresh() {
  try {
    const [yields, stations, pareto, cycles, measurements] = await Promise.all([
      load("/api/yield"), load("/api/stations"), load("/api/pareto"), load("/api/cycles?limit=50"), load("/api/measurements")]);
    showStations(showYield(yields), stations);
    showPareto(pareto);
    showCycles(cycles);
    fillChoices(measurements);
    await showMeasurement();
    document.body.dataset.refreshes = Number(document.body.dataset.refreshes) + 1;
    document.getElementById("status").textContent = "updated " + new Date().toISOString().slice(11, 19) + " UTC";
  } catch (error) {
    document.getElementById("status").textContent = "cannot refresh: " + error.message;
  }
}
document.getElementById("measurement").addEventListener("change", showMeasurement);
refresh();
setInterval(refresh, REFRESH_MS);
</script>
</body>
</html>
)PAGE";

}  // namespace dashboard

namespace dashboard {

// script-src allows the same-origin chart library plus the one inline script named by its hash.
// connect-src 'self' covers the page's fetches of /api. img-src allows data: images. Every other
// kind of content falls back to default-src 'none', and the page cannot be framed.
std::string dashboard_content_policy() {
  // The library tag is written with a src attribute, so the bare "<script>" matches only the
  // inline script.
  const std::string page = DASHBOARD_PAGE, open = "<script>", close = "</script>";
  // start is the first character after the tag, so the hashed text begins with the newline that
  // follows "<script>", as the browser's does.
  const size_t start = page.find(open) + open.size();
  // Ends just before "</script>". Any edit to the script, even whitespace, changes the hash, and
  // it is computed again on each call.
  const std::string script = page.substr(start, page.find(close, start) - start);
  // SHA-256 of the script's bytes as the string holds them, which the page declares as utf-8,
  // written in base64 as the 'sha256-' source takes it.
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(script), QCryptographicHash::Sha256);
  // Styles: the page's own style sheet and attributes, and those the chart library sets.
  return "default-src 'none'; script-src 'self' 'sha256-" + hash.toBase64().toStdString() +
         "'; style-src 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; base-uri 'none';"
         " form-action 'none'; frame-ancestors 'none'";
}

}  // namespace dashboard
