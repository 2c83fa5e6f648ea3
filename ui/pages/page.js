// Shared by the dialog pages: finding elements, writing texts, filling lists, and the probe that
// tells the program the page came up whole.

function byId(id) { return document.getElementById(id); }
function setText(id, text) { var e = byId(id); if (e) { e.textContent = text == null ? '' : String(text); } }
function str(v) { return v == null ? '' : String(v); }
// A string that is not empty as it stands, else the fallback (or '').
function text(value, fallback) { return typeof value === 'string' && value ? value : (fallback || ''); }

// The first of the ids that has no element, or ''.
function missing(ids) {
  for (var i = 0; i < ids.length; i++) { if (!byId(ids[i])) { return ids[i]; } }
  return '';
}

// Replaces a list's options by items ({ value, label }) and selects `selected`, else the first.
function fill(select, items, selected) {
  while (select.firstChild) { select.removeChild(select.firstChild); }
  (items || []).forEach(function (item) {
    var option = document.createElement('option');
    option.value = text(item.value);
    option.textContent = text(item.label);
    select.appendChild(option);
  });
  var match = (items || []).some(function (item) { return item.value === selected; });
  select.value = match ? selected : (items && items.length ? text(items[0].value) : '');
}

// The model last pushed; a page that reads its form back has its own getModelJson.
var model = {};
function getModelJson() { try { return JSON.stringify(model); } catch (e) { return ''; } }

// Replaces a list's options by the texts of items, valued by their index, and selects the one at
// `index` (the first when it names none).
function fillList(id, items, index) {
  var list = byId(id);
  if (!list) { return; }
  while (list.firstChild) { list.removeChild(list.firstChild); }
  items = Array.isArray(items) ? items : [];
  for (var i = 0; i < items.length; ++i) {
    var option = document.createElement('option');
    option.value = String(i);
    option.textContent = str(items[i]);
    list.appendChild(option);
  }
  var n = parseInt(index, 10);
  if (isNaN(n) || n < 0) { n = 0; }
  if (n >= items.length) { n = items.length - 1; }
  list.selectedIndex = n;
}

function bridgeProbe() {
  var caption = byId('window_caption') ? 'ok' : 'null';
  return 'mode=css;probe=css=' + caption + ';window_caption=' + caption;
}
