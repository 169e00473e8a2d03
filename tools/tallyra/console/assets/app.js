// The console's page: one view per address, drawn from the API's answers. Every text is put into
// the page as text (textContent, never as markup), so that a name is shown as the characters it is.
"use strict";

let session = null;

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (k === "value" || k === "checked" || k === "disabled" || k === "selected") e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const c of children.flat()) if (c !== null && c !== undefined) e.append(c instanceof Node ? c : String(c));
  return e;
}
// Appends what is there: a part of a view that has nothing to show is null.
function put(node, ...children) {
  node.append(...children.flat().filter((c) => c !== null && c !== undefined));
}
// The drawing's elements in the namespace the page's own (empty) drawing element has.
function svg(tag, attrs, text) {
  const e = document.createElementNS(document.getElementById("drawing-namespace").namespaceURI, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function notice(text, good) {
  const n = document.getElementById("notice");
  n.textContent = text || "";
  n.className = text ? (good ? "good" : "bad") : "";
}

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tallyra-Token": session.token },
    body: JSON.stringify(body),
  };
  const res = await fetch(path, options);
  const answer = await res.json().catch(() => ({ error: "The server answered " + res.status }));
  if (!res.ok) {
    const text = (answer.number ? "Error " + answer.number + ": " : "") + (answer.error || "refused");
    notice(text);
    throw new Error(text);
  }
  return answer;
}

async function change(path, body, after) {
  try {
    const a = await api(path, body);
    notice(a.done || "Done", true);
    if (after) await after(a);
    return a;
  } catch (e) {
    return null;
  }
}

function table(head, rows) {
  return el("table", {}, el("thead", {}, el("tr", {}, head.map((h) => el("th", {}, h)))),
    el("tbody", {}, rows.map((r) => el("tr", {}, r.map((c) => el("td", {}, c))))));
}

function field(name, placeholder, type) {
  return el("input", { name, placeholder, type: type || "text", "aria-label": placeholder });
}

function form(fields, label, submit) {
  const f = el("form", { class: "line" }, fields, el("button", { type: "submit" }, label));
  f.addEventListener("submit", (ev) => {
    ev.preventDefault();
    const data = {};
    for (const input of f.querySelectorAll("input, select")) {
      if (input.type === "checkbox") continue;
      if (input.name) data[input.name] = input.value;
    }
    submit(data, f);
  });
  return f;
}

// ---- views -------------------------------------------------------------------------------------

const views = {
  "/": overview, "/reports": reports, "/companies": companies, "/classes": classes,
  "/conditions": conditions, "/targets": targets, "/templates": templates, "/filed": filed,
  "/consolidation": consolidation, "/messages": messages,
};

async function overview(v) {
  const o = await api("/api/overview");
  put(v, el("h2", {}, "Overview"),
    el("p", {}, "Home ", el("code", {}, o.home), ", system database ", el("code", {}, o.database),
      ", edition ", o.edition, "."),
    el("p", {}, "Host user ", el("b", { id: "user" }, o.user), ": ",
      o.manager ? "manager" : "not a manager", ", ", o.add_reports ? "may" : "may not", " add reports, ",
      o.delete_samples ? "may" : "may not", " delete samples."),
    el("div", { class: "cards" }, Object.entries(o.counts).map(([k, n]) =>
      el("div", { class: "card" }, el("b", { "data-count": k }, n), k))));
}

function rightsBoxes(rights, word) {
  return el("span", { class: "rights" }, rights.map((r) =>
    el("label", {}, el("input", { type: "checkbox", "data-right": r.value, checked: (word & r.value) !== 0 }), r.name)));
}
function rightsWord(container) {
  let word = 0;
  for (const box of container.querySelectorAll("input[data-right]")) if (box.checked) word |= Number(box.dataset.right);
  return word | 0;
}

async function reports(v, state) {
  state = state || { offset: 0, q: "" };
  const page = await api("/api/reports?offset=" + state.offset + "&limit=100&q=" + encodeURIComponent(state.q));
  const redraw = (s) => { v.replaceChildren(); reports(v, s); };
  const search = field("q", "Search names");
  search.value = state.q;
  search.addEventListener("change", () => redraw({ offset: 0, q: search.value }));
  const boxes = rightsBoxes(page.rights, 0);
  const add = form([field("name", "Name"), field("path", "Path"), field("owner", "Owner"), boxes,
    field("manager_password", "Manager password", "password"), field("super_password", "Super password", "password")],
    "Register", (d, f) => {
      d.permissions = rightsWord(f);
      change("/api/reports/add", d, () => redraw(state));
    });
  add.id = "add-report";
  const rows = page.rows.map((r) => {
    const rights = rightsBoxes(page.rights, r.permissions);
    const reveal = el("span", {});
    return [r.name, r.path, r.owner,
      el("span", {}, rights, el("button", { onclick: () => change("/api/reports/rights", { name: r.name, permissions: rightsWord(rights) }) }, "Set")),
      el("span", {}, r.has_manager_password ? "manager " : "", r.has_super_password ? "super" : "",
        session.manager && (r.has_manager_password || r.has_super_password)
          ? el("button", { onclick: async () => { const a = await api("/api/reports/password", { name: r.name, which: "manager" }); reveal.textContent = " " + a.password; } }, "Show") : null,
        reveal),
      el("span", {},
        el("button", { onclick: () => { const n = prompt("New name for " + r.name, r.name); if (n) change("/api/reports/rename", { name: r.name, new_name: n }, () => redraw(state)); } }, "Rename"),
        el("button", { onclick: () => {
          const m = prompt("Manager password of " + r.name + " (empty removes it)", "");
          if (m === null) return;
          const s = prompt("Super password of " + r.name + " (empty removes it)", "");
          if (s !== null) change("/api/reports/passwords", { name: r.name, manager_password: m, super_password: s }, () => redraw(state));
        } }, "Passwords"),
        el("button", { class: "danger", onclick: () => { if (confirm("Remove " + r.name + "?")) change("/api/reports/remove", { name: r.name }, () => redraw(state)); } }, "Remove"))];
  });
  put(v, el("h2", {}, "Report register"), add, el("p", {}, search, " ", page.total, " reports"),
    table(["Name", "Path", "Owner", "Rights", "Passwords", ""], rows), pager(page.total, state.offset, 100, (o) => redraw({ ...state, offset: o })));
}

function pager(total, offset, size, go) {
  if (total <= size) return null;
  return el("div", { class: "pager" },
    el("button", { disabled: offset === 0, onclick: () => go(Math.max(0, offset - size)) }, "Previous"),
    " ", offset + 1, "–", Math.min(total, offset + size), " of ", total, " ",
    el("button", { disabled: offset + size >= total, onclick: () => go(offset + size) }, "Next"));
}

// The company tree: children drawn when their parent is opened, so that a tree of many thousands
// shows its first level at once.
async function companies(v) {
  const data = await api("/api/companies");
  const rows = data.rows.map(([id, name, number, level, parent]) => ({ id, name, number, level, parent }));
  const byId = new Map(rows.map((c) => [c.id, c]));
  const kids = new Map();
  for (const c of rows) {
    const p = byId.has(c.parent) ? c.parent : 0;
    if (!kids.has(p)) kids.set(p, []);
    kids.get(p).push(c);
  }
  const redraw = () => { v.replaceChildren(); companies(v); };
  const side = el("div", { id: "company-detail" }, el("p", { class: "muted" }, "Choose a company to see its values."));
  let dragged = null;
  const node = (c) => {
    const children = kids.get(c.id) || [];
    const li = el("li", { "data-id": c.id });
    const name = el("span", { class: "name", draggable: "true" }, c.name);
    name.addEventListener("click", () => detail(c));
    name.addEventListener("dragstart", () => { dragged = c; });
    name.addEventListener("dragover", (ev) => { ev.preventDefault(); name.classList.add("drop"); });
    name.addEventListener("dragleave", () => name.classList.remove("drop"));
    name.addEventListener("drop", (ev) => {
      ev.preventDefault();
      name.classList.remove("drop");
      if (dragged && dragged.id !== c.id) change("/api/companies/move", { id: dragged.id, parent: c.id }, redraw);
    });
    const toggle = el("span", { class: "toggle" }, children.length ? "▸" : "");
    let open = false, list = null;
    toggle.addEventListener("click", () => {
      open = !open;
      toggle.textContent = open ? "▾" : "▸";
      if (open) { list = el("ul", {}, children.map(node)); li.append(list); } else if (list) { list.remove(); }
    });
    li.append(toggle, name, el("span", { class: "muted" }, (c.number ? " [" + c.number + "]" : "") + " #" + c.id));
    return li;
  };
  const detail = async (c) => {
    const props = await api("/api/companies/props?id=" + c.id);
    const parentChoice = el("select", { name: "parent" }, el("option", { value: "0" }, "(top)"),
      rows.filter((o) => o.id !== c.id).slice(0, 5000).map((o) => el("option", { value: o.id, selected: o.id === c.parent }, o.name)));
    side.replaceChildren(el("h3", {}, c.name), el("p", {}, "Number ", c.number || "—", ", level ", c.level),
      table(["Classification", "Value"], props.map((p) => [p.name, p.value])),
      form([field("name", "New name"), field("number", "Number")], "Rename", (d) => change("/api/companies/rename", { id: c.id, name: d.name || c.name, number: d.number || c.number }, redraw)),
      el("form", { class: "line" }, parentChoice, el("button", { type: "button", onclick: () => change("/api/companies/move", { id: c.id, parent: Number(parentChoice.value) }, redraw) }, "Move")),
      el("button", { class: "danger", onclick: () => { if (confirm("Remove " + c.name + "?")) change("/api/companies/remove", { id: c.id }, redraw); } }, "Remove"));
  };
  const top = kids.get(0) || [];
  // What is not needed to read the tree is drawn after it: the parent choices and the picture.
  const parentField = el("select", { name: "parent" }, el("option", { value: "0" }, "(top)"));
  const drawing = el("div", { id: "picture" });
  setTimeout(() => {
    put(parentField, rows.slice(0, 5000).map((o) => el("option", { value: o.id }, o.name)));
    put(drawing, picture(rows, kids));
  }, 0);
  const add = form([field("name", "Name"), field("number", "Number"), parentField], "Add company",
    (d) => change("/api/companies/add", { name: d.name, number: d.number, parent: Number(d.parent) }, redraw));
  add.id = "add-company";
  put(v, el("h2", {}, "Company tree"), add, el("p", { class: "muted" }, rows.length, " companies; drag a company onto another to move it under it."),
    el("div", { class: "split" }, el("div", { class: "tree", id: "tree" }, el("ul", {}, top.slice(0, 2000).map(node))), side),
    el("h3", {}, "Picture"), drawing);
}

// The tree drawn: each level a row, parents above their children, the first few hundred companies.
function picture(rows, kids) {
  const limit = 300, placed = [];
  let column = 0;
  const place = (c, depth) => {
    if (placed.length >= limit) return null;
    const children = (kids.get(c.id) || []).map((k) => place(k, depth + 1)).filter(Boolean);
    const x = children.length ? (children[0].x + children[children.length - 1].x) / 2 : (column++) * 90 + 50;
    const p = { c, x, y: depth * 60 + 20, children };
    placed.push(p);
    return p;
  };
  const roots = (kids.get(0) || []).map((c) => place(c, 0)).filter(Boolean);
  const width = Math.max(200, column * 90 + 20), height = Math.max(60, Math.max(0, ...placed.map((p) => p.y)) + 40);
  const picture = svg("svg", { width, height, viewBox: `0 0 ${width} ${height}`, role: "img", "aria-label": "company tree" });
  for (const p of placed) for (const k of p.children) picture.append(svg("line", { x1: p.x, y1: p.y + 8, x2: k.x, y2: k.y - 12, stroke: "#9aa3b2" }));
  for (const p of placed) {
    picture.append(svg("circle", { cx: p.x, cy: p.y, r: 5, fill: "#2357c6" }));
    picture.append(svg("text", { x: p.x, y: p.y - 9, "text-anchor": "middle" }, p.c.name.length > 14 ? p.c.name.slice(0, 13) + "…" : p.c.name));
  }
  return el("div", {}, picture, rows.length > limit ? el("p", { class: "muted" }, "The first ", limit, " companies are drawn.") : null, roots.length ? null : el("p", { class: "muted" }, "No companies."));
}

async function classes(v, offset) {
  offset = offset || 0;
  const list = await api("/api/classes");
  const grid = await api("/api/classes/grid?offset=" + offset + "&limit=100");
  const redraw = (o) => { v.replaceChildren(); classes(v, o === undefined ? offset : o); };
  const cell = (company, cls, value) => {
    const offered = Array.isArray(cls.values) ? cls.values : [];
    const input = offered.length
      ? el("select", { "data-company": company.id, "data-class": cls.id }, el("option", { value: "" }, ""),
        [...new Set([...offered, ...(value ? [value] : [])])].map((o) => el("option", { value: o, selected: o === value }, o)))
      : el("input", { value: value || "", "data-company": company.id, "data-class": cls.id, size: 10 });
    input.addEventListener("change", () => change("/api/classes/set", { company: company.id, class: cls.id, value: input.value }));
    return input;
  };
  put(v, el("h2", {}, "Classifications"),
    table(["Id", "Name", "Type", "Values offered"], list.map((c) => [c.id, c.name, c.type, Array.isArray(c.values) ? c.values.join(", ") : ""])),
    form([field("name", "Class name"), field("type", "Type number")], "Add class", (d) => change("/api/classes/add", { name: d.name, type: Number(d.type || 0) }, () => redraw())),
    form([el("select", { name: "id" }, list.map((c) => el("option", { value: c.id }, c.name))), field("values", "Values, separated by commas")], "Set values",
      (d) => change("/api/classes/values", { id: Number(d.id), values: d.values.split(",").map((s) => s.trim()).filter(Boolean) }, () => redraw())),
    el("h3", {}, "Companies × classifications"),
    table(["Company", ...list.map((c) => c.name)], grid.rows.map((co) => [co.name, ...list.map((c) => cell(co, c, co.values[String(c.id)]))])),
    pager(grid.total, offset, 100, redraw));
}

async function conditions(v) {
  const [list, cls, cos] = await Promise.all([api("/api/conditions"), api("/api/classes"), api("/api/companies")]);
  const redraw = () => { v.replaceChildren(); conditions(v); };
  const terms = el("div", { id: "terms" });
  const result = el("div", { id: "preview" });
  const parent = el("select", { name: "parent" }, el("option", { value: "-1" }, "any parent"), cos.rows.slice(0, 5000).map(([id, name]) => el("option", { value: id }, "children of " + name)));
  const ops = ["=", "<>", "<", ">", "<=", ">=", "Like", "Not Like"];
  const addTerm = () => {
    const row = el("div", { class: "line term" },
      terms.children.length ? el("select", { "data-part": "join" }, el("option", {}, "And"), el("option", {}, "Or")) : null,
      el("select", { "data-part": "class" }, cls.map((c) => el("option", { value: c.id }, c.name))),
      el("select", { "data-part": "op" }, ops.map((o) => el("option", {}, o))),
      el("input", { "data-part": "value", placeholder: "value" }));
    row.addEventListener("input", preview);
    row.addEventListener("change", preview);
    terms.append(row);
  };
  const tokens = () => {
    const out = [];
    for (const row of terms.children) {
      const part = (p) => row.querySelector(`[data-part="${p}"]`);
      if (part("join")) out.push(part("join").value);
      out.push(Number(part("class").value), part("op").value, part("value").value);
    }
    return out;
  };
  let pending = 0;
  async function preview() {
    const mine = ++pending;
    try {
      const a = await api("/api/conditions/preview", { terms: tokens(), parent: Number(parent.value) });
      if (mine !== pending) return;
      notice("");
      result.replaceChildren(el("p", {}, el("code", { id: "sql" }, a.sql)), el("p", {}, a.companies.length, " companies selected"),
        el("ul", { id: "selected" }, a.companies.map(([id, name]) => el("li", {}, name))));
    } catch (e) { /* shown in the notice */ }
  }
  parent.addEventListener("change", preview);
  const name = field("name", "Condition name");
  put(v, el("h2", {}, "Summary conditions"),
    table(["Name", "Condition", ""], list.map((c) => [c.name, c.text,
      el("button", { class: "danger", onclick: () => change("/api/conditions/remove", { name: c.name }, redraw) }, "Remove")])),
    el("h3", {}, "New condition"), terms,
    el("div", { class: "line" }, el("button", { type: "button", onclick: addTerm }, "Add a term"), parent, name,
      el("button", { id: "save-condition", onclick: () => change("/api/conditions/add", { name: name.value, terms: tokens(), parent: Number(parent.value) }, redraw) }, "Save")),
    result);
  if (cls.length) addTerm();
}

async function targets(v) {
  const list = await api("/api/targets");
  const redraw = () => { v.replaceChildren(); targets(v); };
  put(v, el("h2", {}, "Targets"),
    table(["Id", "Name", "Group", "Recent form", "Previous form", ""], list.map((t) => [t.id, t.name, t.group, t.recent, t.previous,
      el("button", { class: "danger", onclick: () => change("/api/targets/remove", { name: t.name }, redraw) }, "Delete")])),
    form([field("name", "Name"), field("group", "Group"), field("recent", "Recent form"), field("previous", "Previous form")], "Store target",
      (d) => change("/api/targets/add", { ...d, group: Number(d.group || 0) }, redraw)));
}

function columnName(c) {
  let s = "";
  for (; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s;
  return s;
}

async function templates(v, shown) {
  const list = await api("/api/templates");
  const redraw = (name) => { v.replaceChildren(); templates(v, name); };
  const sheet = el("div", { id: "sheet" });
  const show = async (name) => {
    const s = await api("/api/templates/sheet?name=" + encodeURIComponent(name));
    const cells = new Map(s.cells.map(([r, c, t]) => [r + ":" + c, t]));
    const sums = new Map(s.formulas.map((f) => [f.row + ":" + f.col, f]));
    const rows = Math.min(s.rows, 200), cols = Math.min(s.cols, 40);
    const grid = el("table", { class: "sheet" }, el("tr", {}, el("th", {}, ""), Array.from({ length: cols }, (_, i) => el("th", {}, columnName(i + 1)))),
      Array.from({ length: rows }, (_, r) => el("tr", {}, el("th", {}, r + 1), Array.from({ length: cols }, (_, c) => {
        const key = (r + 1) + ":" + (c + 1), text = cells.get(key) || "", sum = sums.get(key);
        return el("td", { class: sum ? "sum" : text.startsWith("=") ? "formula" : "", title: sum ? "summary formula " + sum.formula : "" }, text);
      }))));
    sheet.replaceChildren(el("h3", {}, s.name), el("p", {},
      el("a", { href: "/api/templates/download?name=" + encodeURIComponent(name), download: "" }, "Download"),
      " · ", s.formulas.length, " summary formulas · print setting ", JSON.stringify(s.print_setting)),
      table(["Cell", "Summary formula", "Additive"], s.formulas.map((f) => [columnName(f.col) + f.row, f.formula, f.add ? "yes" : ""])), grid);
  };
  const file = el("input", { type: "file", accept: ".xlsx", "aria-label": "Template file" });
  const name = field("name", "Template name");
  const upload = el("form", { class: "line", id: "upload-template" }, name, file, el("button", { type: "submit" }, "Upload"));
  upload.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    if (!file.files.length) return notice("Choose a file");
    const res = await fetch("/api/templates/upload?name=" + encodeURIComponent(name.value), {
      method: "POST", headers: { "X-Tallyra-Token": session.token, "Content-Type": "application/octet-stream" }, body: file.files[0] });
    const a = await res.json().catch(() => ({ error: "The server answered " + res.status }));
    if (!res.ok) return notice((a.number ? "Error " + a.number + ": " : "") + a.error);
    notice(a.done, true);
    redraw(name.value);
  });
  put(v, el("h2", {}, "Templates"), upload,
    table(["Id", "Name", ""], list.map((t) => [t.id, t.name, el("button", { onclick: () => show(t.name) }, "Show")])), sheet);
  if (shown) await show(shown);
}

async function filed(v) {
  const [list, cos] = await Promise.all([api("/api/templates"), api("/api/companies")]);
  const names = new Map(cos.rows.map(([id, name]) => [id, name]));
  const which = el("select", { name: "template" }, list.map((t) => el("option", { value: t.name }, t.name)));
  const year = el("input", { name: "year", value: new Date().getFullYear(), size: 5, "aria-label": "Year" });
  const out = el("div", { id: "matrix" });
  const show = async () => {
    const m = await api("/api/filed?template=" + encodeURIComponent(which.value) + "&year=" + Number(year.value));
    const companies = [...new Set(m.periods.flat())];
    out.replaceChildren(companies.length ? el("table", { class: "matrix" },
      el("tr", {}, el("th", {}, "Company"), m.periods.map((_, i) => el("th", {}, i + 1))),
      companies.map((id) => el("tr", {}, el("th", {}, names.get(id) || "#" + id), m.periods.map((ids, i) => ids.includes(id)
        ? el("td", { class: "filed" }, el("a", { href: `/api/filed/download?template=${encodeURIComponent(m.template)}&company=${id}&year=${m.year}&period=${i + 1}`, download: "" }, "✓"))
        : el("td", {}, ""))))) : el("p", { class: "muted" }, "Nothing filed for that year."));
  };
  put(v, el("h2", {}, "Filed reports"), el("div", { class: "line" }, which, year, el("button", { onclick: show }, "Show")), out);
  if (list.length) show();
}

async function consolidation(v) {
  const [c, deleted] = await Promise.all([api("/api/consolidation"), api("/api/consolidation/deleted")]);
  const redraw = () => { v.replaceChildren(); consolidation(v); };
  const fields = c.groups.length ? Object.keys(c.groups[0]) : [];
  const deletedFields = deleted.length ? Object.keys(deleted[0]) : [];
  const status = el("div", { id: "status" });
  const query = form([field("group", "Group id"), field("currency", "Currency id"), field("company", "Company number"),
    field("year", "Year"), field("period", "Period"), field("day", "Day (yyyy-mm-dd)")], "Read flags", async (d) => {
    try {
      const a = await api("/api/consolidation/status?" + new URLSearchParams(d));
      status.replaceChildren(table(["Checked", "Accepted", "Audited"], [[String(a.IsChecked), String(a.IsAccepted), String(a.IsAudit)]]));
    } catch (e) { /* shown */ }
  });
  put(v, el("h2", {}, "Consolidation server"), el("h3", {}, "Report groups"),
    fields.length ? table([...fields, ""], c.groups.map((g) => [...fields.map((f) => String(g[f])),
      session.delete_samples ? el("button", { class: "danger", onclick: () => { if (confirm("Delete the sample of " + g.sRptGroupName + "?")) change("/api/consolidation/delete-sample", { group: g.lngRptGroupID }, redraw); } }, "Delete sample") : ""]))
      : el("p", { class: "muted" }, "No report groups."),
    el("h3", {}, "Deleted samples"),
    deletedFields.length ? table(deletedFields, deleted.map((g) => deletedFields.map((f) => String(g[f])))) : el("p", { class: "muted" }, "None."),
    el("h3", {}, "Currencies"), table(["Id", "Number", "Name"], c.currencies.map((x) => [x.id, x.number, x.name])),
    el("h3", {}, "Data flags of a company's period"), query, status);
}

async function messages(v) {
  const list = await api("/api/messages?last=500");
  put(v, el("h2", {}, "Messages"), list.length
    ? table(["Time", "Caption", "Text"], list.slice().reverse().map((m) => [m.time || "", m.caption || "", m.text || ""]))
    : el("p", { class: "muted" }, "No messages."));
}

// ---- navigation --------------------------------------------------------------------------------

async function show(path) {
  const view = document.getElementById("view");
  view.replaceChildren();
  notice("");
  for (const a of document.querySelectorAll("#nav a")) a.classList.toggle("here", a.getAttribute("href") === path);
  try {
    await (views[path] || overview)(view);
  } catch (e) {
    if (!document.getElementById("notice").textContent) notice(String(e.message || e));
  }
}

document.addEventListener("DOMContentLoaded", async () => {
  try {
    session = await api("/api/session");
  } catch (e) {
    return;
  }
  document.getElementById("who").textContent = session.user + (session.manager ? " (manager)" : "");
  document.getElementById("nav").addEventListener("click", (ev) => {
    const a = ev.target.closest("a");
    if (!a) return;
    ev.preventDefault();
    history.pushState(null, "", a.getAttribute("href"));
    show(a.getAttribute("href"));
  });
  window.addEventListener("popstate", () => show(location.pathname));
  show(location.pathname);
});
