// The script object model: what card scripts see of the map.
//
// Globals: `Map` (Name, Layers, Unit, Extent, CurrentExtent, Projection, Select), `DB`
// (Tables, Properties), `CF` (the current feature: Table, DisplayName, Values), `Feature`
// (a feature without a table), `CFL` (the current layer, when the run has one), and the
// classes `Cursor`, `CursorIter`, `Layer`, `Table` and `Extent`.
//
// Lists (`GenArr`: Map.Layers, DB.Tables, Table.Fields, a group's Children), property bags
// (CF.Values, a Feature's Values, DB.Properties) and cursors are proxies over callable
// targets: their catch-all getters answer any name (a list looks the name up; a bag
// ignores case; a cursor reads null), and they iterate through `__iterator__` and `next`
// until StopIteration. Bag values live in a hidden script object the collector traces;
// lists and cursors keep their host state as a pointer the collector never sees as an
// object, freed by the target's finalizer. Lists and bags are walked once.
//
// `script_select` (Map.Select, Layer.Select, Table.Select and their SpatialSelect):
// conditions in order: a text joins the where clause (the first as it is, later ones as
// " AND ( text ) "), an array names fields, any other object is a rectangle (XMin, YMin,
// XMax, YMax) that makes the select spatial; numbers, booleans, null and undefined are
// ignored. The table is the first feature layer's (through all groups) whose feature class
// name equals the name ignoring case; none gives null. `script_cursor_next` gives the next
// row as a Feature (integers and reals as numbers, texts as strings, anything else null) or
// throws StopIteration.
#pragma once

namespace Pexlor::Cards {}  // the definitions are reached through the script host
