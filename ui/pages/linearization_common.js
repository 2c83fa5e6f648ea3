// Shared by the linearization pages, after page.js: number reading, curve maths and graph drawing.
'use strict';

var FLOAT_MAX = 3.4028234663852886e38;
var NAMES = ['C', 'M', 'Y', 'K', 'W'];

function failure(e) { return 'error:' + ((e && e.message) ? e.message : String(e)); }

// The program's calls; the page gives probe(), padRows(), readRows(strict) and render().
function setModelJson(text) {
  try {
    probe();
    model = JSON.parse(text);
    if (!model || typeof model !== 'object') { model = {}; }
    model.labels = model.labels || {};
    padRows();
    render();
    return 'ok';
  } catch (e) { return failure(e); }
}
function getModelJson() {
  try { probe(); readRows(true); return JSON.stringify(model); } catch (e) { return failure(e); }
}
function setErrorText(text) { model.errorText = text; setText('error_text', text); return 'ok'; }

// A finite float of the float range, or null. whole: the text must be the number (blanks
// around it allowed); otherwise the longest leading number is taken ("90abc" is 90).
function readNumber(text, whole) {
  if (typeof text !== 'string') { return null; }
  var re = whole ? /^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)\s*$/
                 : /^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)/;
  var m = re.exec(text);
  if (!m) { return null; }
  var v = Number(m[1]);
  if (!isFinite(v) || Math.abs(v) > FLOAT_MAX) { return null; }
  return v;
}

function label(labels, key, fallback) {
  var v = labels && labels[key];
  return (typeof v === 'string' && v.length) ? v : fallback;
}
function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }
function fixed1(v) { return (Math.round(v * 10) / 10).toFixed(1); }

// Linear interpolation, end values held; 0 for empty or unequal lists.
function interpolate(xs, ys, x) {
  if (!xs || !ys || !xs.length || xs.length !== ys.length) { return 0; }
  if (x <= xs[0]) { return ys[0]; }
  var n = xs.length;
  if (x >= xs[n - 1]) { return ys[n - 1]; }
  for (var i = 0; i + 1 < n; i++) {
    if (xs[i] <= x && x <= xs[i + 1]) {
      var w = xs[i + 1] - xs[i];
      var f = w < 0.000001 ? 0 : (x - xs[i]) / w;
      return ys[i] + (ys[i + 1] - ys[i]) * f;
    }
  }
  return ys[n - 1];
}

function fullRangeTone(l, list) {
  if (!list || !list.length) { return 0; }
  var hi = Math.max.apply(null, list), lo = Math.min.apply(null, list);
  if (Math.abs(hi - lo) < 0.000001) { return 0; }
  return clamp((hi - l) / (hi - lo) * 100, 0, 100);
}

var CHANNEL_COLOURS = ['rgb(0,190,255)', 'rgb(255,60,160)', 'rgb(210,180,10)', 'rgb(190,190,190)'];

// A canvas graph inside `host`: the plot box, mapping and frame.
function GraphSurface(canvas) {
  this.canvas = canvas;
  var ratio = window.devicePixelRatio || 1;
  var w = canvas.clientWidth, h = canvas.clientHeight;
  canvas.width = Math.max(1, Math.round(w * ratio));
  canvas.height = Math.max(1, Math.round(h * ratio));
  this.ctx = canvas.getContext('2d');
  this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  this.w = w; this.h = h;
  this.left = 34; this.top = 10; this.right = w - 10; this.bottom = h - 24;
}
GraphSurface.prototype.x = function (p) {
  if (this.right <= this.left) { return this.left; }
  return this.left + clamp(p, 0, 100) / 100 * (this.right - this.left);
};
GraphSurface.prototype.y = function (t) {
  return this.bottom - clamp(t / 100, 0, 1) * (this.bottom - this.top);
};
GraphSurface.prototype.frame = function () {
  var c = this.ctx;
  c.fillStyle = 'rgb(16,19,23)';
  c.fillRect(0, 0, this.w, this.h);
  c.lineWidth = 1;
  c.setLineDash([]);
  c.strokeStyle = 'rgb(37,44,52)';
  for (var s = 0; s <= 100; s += 25) {
    c.beginPath(); c.moveTo(this.left, Math.round(this.y(s)) + 0.5); c.lineTo(this.right, Math.round(this.y(s)) + 0.5); c.stroke();
    c.beginPath(); c.moveTo(Math.round(this.x(s)) + 0.5, this.top); c.lineTo(Math.round(this.x(s)) + 0.5, this.bottom); c.stroke();
  }
  c.strokeStyle = 'rgb(70,78,88)';
  c.beginPath(); c.moveTo(this.left + 0.5, this.top); c.lineTo(this.left + 0.5, this.bottom + 0.5); c.lineTo(this.right, this.bottom + 0.5); c.stroke();
  c.fillStyle = 'rgb(111,125,140)';
  c.font = '10px "DejaVu Sans", sans-serif';
  for (s = 0; s <= 100; s += 25) {
    c.textAlign = 'right'; c.textBaseline = 'middle';
    c.fillText(String(s), this.left - 8, this.y(s));
    c.textAlign = 'center'; c.textBaseline = 'top';
    c.fillText(String(s), this.x(s), this.bottom + 8);
  }
};
GraphSurface.prototype.polyline = function (pts, colour, width, dash) {
  if (pts.length < 2) { return; }
  var c = this.ctx;
  c.strokeStyle = colour; c.lineWidth = width; c.setLineDash(dash || []);
  c.beginPath();
  c.moveTo(this.x(pts[0][0]), this.y(pts[0][1]));
  for (var i = 1; i < pts.length; i++) { c.lineTo(this.x(pts[i][0]), this.y(pts[i][1])); }
  c.stroke();
  c.setLineDash([]);
};
GraphSurface.prototype.vertical = function (p, colour, dash) {
  var c = this.ctx, x = Math.round(this.x(p)) + 0.5;
  c.strokeStyle = colour; c.lineWidth = 1; c.setLineDash(dash);
  c.beginPath(); c.moveTo(x, this.top); c.lineTo(x, this.bottom); c.stroke();
  c.setLineDash([]);
};
GraphSurface.prototype.text = function (text, x, y, colour, bold) {
  var c = this.ctx;
  c.fillStyle = colour; c.textAlign = 'left'; c.textBaseline = 'top';
  c.font = (bold ? 'bold ' : '') + '11px "DejaVu Sans", sans-serif';
  c.fillText(text, x, y);
};
GraphSurface.prototype.centred = function (text, colour) {
  var c = this.ctx;
  c.fillStyle = colour; c.textAlign = 'center'; c.textBaseline = 'middle';
  c.font = '12px "DejaVu Sans", sans-serif';
  c.fillText(text, (this.left + this.right) / 2, (this.top + this.bottom) / 2);
};
GraphSurface.prototype.dot = function (p, t, colour) {
  var c = this.ctx;
  c.fillStyle = colour;
  c.beginPath(); c.arc(this.x(p), this.y(t), 3.5, 0, Math.PI * 2); c.fill();
};

// Hover tracking of one graph canvas: onChange(hoverOrNull) when it moves by more than 0.1.
function trackHover(canvas, state, onChange) {
  function at(event) {
    var r = canvas.getBoundingClientRect();
    var left = 34, right = canvas.clientWidth - 10;
    var x = right <= left ? 0 : clamp((event.clientX - r.left - left) * 100 / (right - left), 0, 100);
    if (state.hover === null || Math.abs(x - state.hover) > 0.1) {
      state.hover = x;
      onChange();
    }
  }
  canvas.addEventListener('mousemove', at);
  canvas.addEventListener('mousedown', at);
  canvas.addEventListener('mouseleave', function () { state.hover = null; onChange(); });
}

// The zoomed graph over the page; the page gives openZoom(kind) and redraw().
function zoomOpen() { return byId('zoom_overlay').classList.contains('open'); }
function closeZoom() { byId('zoom_overlay').classList.remove('open'); hover.zoom.hover = null; redraw(); }

// Wires the channel inputs, each graph's hover and zoom button and the zoomed graph, then draws
// the page; `kinds` names the page's two graphs (graph_<kind>, zoom_<kind>_btn, hover[kind]).
function startGraphs(kinds) {
  padRows();
  for (var i = 0; i < 5; i++) {
    ['ch_limit_', 'ch_gamma_'].forEach(function (p) {
      byId(p + i).addEventListener('input', function () { readRows(false); setErrorText(''); redraw(); });
    });
  }
  kinds.forEach(function (kind) {
    trackHover(byId('graph_' + kind), hover[kind], redraw);
    byId('zoom_' + kind + '_btn').addEventListener('click', function () { openZoom(kind); });
  });
  trackHover(byId('graph_zoom'), hover.zoom, redraw);
  byId('zoom_close_btn').addEventListener('click', closeZoom);
  byId('zoom_close_action_btn').addEventListener('click', closeZoom);
  window.addEventListener('resize', redraw);
  render();
}
