#pragma once

// The place-subtree expression: the place $1 and every place below it, at any depth. Each
// statement that uses it continues directly, without a blank, with its own select over `cte`.
#define QV_PLACE_SUBTREE                                                                     \
    "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 " \
    "UNION ALL SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )"
