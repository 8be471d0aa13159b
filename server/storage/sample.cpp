// The sample database: a few tables whose columns cover every type the server describes, with
// primary keys and indexes for the catalog calls, and a larger table for scrolling and streaming.
#include <sqlite3.h>

#include "storage/database.h"

namespace qd {

namespace {

// One script for sqlite3_exec. The journal mode is set before BEGIN because SQLite cannot change
// it inside a transaction. Everything else sits between BEGIN and COMMIT. If a statement fails,
// sqlite3_exec stops there, and closing the connection rolls back the open transaction, so no
// partly filled schema is left behind. Quotes inside literals are doubled, as in 'Bob O''Brien'.
// The series rows come from a recursive CTE counting 1 to 10000: for n = 3 the row is (3, 'row 3',
// 1.5).
const char* const SAMPLE_SQL = R"SQL(
PRAGMA journal_mode=WAL;
BEGIN;
CREATE TABLE customers (
    id         INTEGER PRIMARY KEY,
    name       VARCHAR(40) NOT NULL,
    city       CHAR(20),
    balance    NUMERIC(10,2),
    rating     REAL,
    since      DATE
);
CREATE INDEX customers_name ON customers(name);
CREATE UNIQUE INDEX customers_name_city ON customers(name, city DESC);
INSERT INTO customers VALUES
    (1, 'Alice Martin', 'Lyon', 1250.50, 4.5, '2019-03-14'),
    (2, 'Bob O''Brien', 'Dublin', -20.00, 3.25, '2020-11-02'),
    (3, 'Chloé Dupré', 'Paris', 0, NULL, '2021-01-31'),
    (4, 'Dieter Groß', NULL, 99999999.99, 1e-3, NULL),
    (5, 'Back\Slash', 'Oslo', NULL, 5, '2022-07-04');

CREATE TABLE orders (
    order_id     INTEGER PRIMARY KEY,
    customer_id  INTEGER NOT NULL REFERENCES customers(id),
    order_date   DATE NOT NULL,
    order_time   TIME,
    shipped_at   TIMESTAMP,
    amount       DECIMAL(12,2),
    quantity     SMALLINT,
    weight       DOUBLE,
    note         VARCHAR(100)
);
CREATE INDEX orders_customer ON orders(customer_id, order_date);
INSERT INTO orders VALUES
    (100, 1, '2023-01-05', '09:30:00', '2023-01-06 14:00:00.250', 150.00, 3, 2.5, 'first order'),
    (101, 1, '2023-02-11', '17:45:10.5', '2023-02-12 08:15:00', 75.25, 1, 0.75, NULL),
    (102, 2, '2023-02-20', NULL, NULL, 12.99, 12, 12.125, 'it''s fragile'),
    (103, 3, '2023-03-01', '00:00:00', '2023-03-01T23:59:59', -5.00, -1, NULL, 'refund'),
    (104, 5, '2023-03-15', '12:00', '2023-03-16 10:00', 1000000.00, 32767, 1e10, '');

CREATE TABLE all_types (
    id         INTEGER PRIMARY KEY,
    c_tinyint  TINYINT,
    c_smallint SMALLINT,
    c_int      INT,
    c_bigint   BIGINT,
    c_char     CHAR(10),
    c_varchar  VARCHAR(50),
    c_numeric  NUMERIC(10,3),
    c_decimal  DECIMAL(8,2),
    c_real     REAL,
    c_double   DOUBLE,
    c_date     DATE,
    c_time     TIME,
    c_ts       TIMESTAMP
);
INSERT INTO all_types VALUES
    (1, 127, 32767, 2147483647, 9223372036854775807, 'abc', 'hello world', 1234567.891, 123456.78,
        3.5, 2.718281828459045, '2024-02-29', '23:59:59.999', '2024-02-29 23:59:59.999'),
    (2, -128, -32768, -2147483648, -9223372036854775808, 'x', '', -0.001, -0.01,
        -1.5e-7, -1e300, '0001-01-01', '00:00:00', '1970-01-01 00:00:00'),
    (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

CREATE TABLE series (
    n      INTEGER PRIMARY KEY,
    label  VARCHAR(20) NOT NULL,
    half   NUMERIC(9,1)
);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 10000)
INSERT INTO series SELECT n, 'row ' || n, n / 2.0 FROM s;
COMMIT;
)SQL";

}  // namespace

// Creates the file if it is missing and runs the whole script on it. On failure, err holds
// SQLite's message for the failing statement, or the generic text of the result code when there is
// none.
bool create_sample(const std::string& path, std::string& err) {
    sqlite3* db = nullptr;
    // Even a failed open can hand back a handle, so the close below runs on both paths; closing a
    // null handle does nothing.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        char* msg = nullptr;
        // The message, if any, is allocated by SQLite and must be released with sqlite3_free,
        // which also accepts null.
        rc = sqlite3_exec(db, SAMPLE_SQL, nullptr, nullptr, &msg);
        if (rc != SQLITE_OK) err = msg ? msg : sqlite3_errstr(rc);
        sqlite3_free(msg);
    } else {
        err = sqlite3_errstr(rc);
    }
    sqlite3_close(db);
    // True only when both the open and every statement of the script succeeded.
    return rc == SQLITE_OK;
}

}  // namespace qd
