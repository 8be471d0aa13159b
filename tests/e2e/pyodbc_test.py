"""pyodbc through the unixODBC driver manager against qdserver.

    pyodbc_test.py types      connect (data source and connection string), create, insert with
                              parameters, fetch every type with NULLs, dates and Decimals
    pyodbc_test.py catalog    cursor.tables(), columns(), primaryKeys() and what needs the type
                              catalogue (timestamp fractions in parameters)
    pyodbc_test.py large      a 70,000-character value stored through a parameter and read back,
                              and a result of 2,000 columns, both exactly
    pyodbc_test.py arrays     executemany with fast_executemany (parameter arrays bound row-wise):
                              every row stored with its own values, and a duplicate key in the
                              middle of an array failing alone

Run by with_server.sh (QD_DSN, QD_PORT, QD_DRIVER set). Exit status 0 passed, 1 failed.

The driver has only ANSI entry points; its SQL_C_CHAR text is Latin-1 by default (the data
source's Charset). pyodbc reads wide characters unless told otherwise, which the driver gives
(tests/e2e/clients covers that); the connections here call setup() below: SQL_CHAR and SQL_WCHAR data decoded as Latin-1 read as SQL_C_CHAR, and str
parameters encoded as Latin-1 and bound as SQL_C_CHAR. The driver takes the SQL types CHAR,
VARCHAR, LONGVARCHAR, NUMERIC, DECIMAL, DATE, TIME and TIMESTAMP for parameters, and the integer
and approximate types pyodbc binds int and float as (SQL_INTEGER, SQL_BIGINT, SQL_DOUBLE).
"""
import datetime
import os
import sys
from decimal import Decimal

import pyodbc


def setup(cnxn):
    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
    cnxn.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
    cnxn.setencoding(encoding="latin-1")


def connect_dsn():
    return pyodbc.connect("DSN=" + os.environ["QD_DSN"], autocommit=True)


def connection_string():
    return "DRIVER={%s};SERVER=127.0.0.1;SERVERPORT=%s;DATABASE=sample;ENCRYPTION=No" % (
        os.environ["QD_DRIVER"], os.environ["QD_PORT"])


def check(actual, expected, what):
    if actual != expected:
        raise AssertionError("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def expect_error(state, what, f, *args):
    try:
        f(*args)
    except pyodbc.Error as e:
        if e.args[0] != state:
            raise AssertionError("%s: expected SQLSTATE %s, got %r" % (what, state, e.args))
        return
    raise AssertionError("%s: no error, expected SQLSTATE %s" % (what, state))


def rows(cursor):
    return [tuple(r) for r in cursor.fetchall()]


def rstrip_text(row):
    return tuple(v.rstrip(" ") if isinstance(v, str) else v for v in row)


def test_types():
    # Without the setup pyodbc reads character data as SQL_C_WCHAR, which once failed with 07006
    # and now gives every character.
    raw = connect_dsn()
    got = raw.cursor().execute("SELECT name FROM customers WHERE id = 3").fetchall()
    check([rstrip_text(tuple(r)) for r in got], [("Chlo\xe9 Dupr\xe9",)], "reading text without setdecoding")
    raw.close()

    cnxn = connect_dsn()
    setup(cnxn)
    check(cnxn.getinfo(pyodbc.SQL_DBMS_NAME), "Kelo QD", "SQL_DBMS_NAME")
    cur = cnxn.cursor()

    # The sample data, read through every column type: Latin-1 text, NULLs, dates, Decimals.
    cur.execute("SELECT id, name, city, balance, since FROM customers ORDER BY id")
    check([d[0] for d in cur.description], ["id", "name", "city", "balance", "since"], "column names")
    check(cur.description[3][1], Decimal, "NUMERIC column type")
    check(cur.description[4][1], datetime.date, "DATE column type")
    check([rstrip_text(r) for r in rows(cur)], [
        (Decimal(1), "Alice Martin", "Lyon", Decimal("1250.50"), datetime.date(2019, 3, 14)),
        (Decimal(2), "Bob O'Brien", "Dublin", Decimal("-20.00"), datetime.date(2020, 11, 2)),
        (Decimal(3), "Chlo\xe9 Dupr\xe9", "Paris", Decimal("0.00"), datetime.date(2021, 1, 31)),
        (Decimal(4), "Dieter Gro\xdf", "", Decimal("99999999.99"), None),
        (Decimal(5), "Back\\Slash", "Oslo", None, datetime.date(2022, 7, 4)),
    ], "customers")
    cur.execute("SELECT order_time, shipped_at, amount, quantity FROM orders ORDER BY order_id")
    check(rows(cur), [
        (datetime.time(9, 30), datetime.datetime(2023, 1, 6, 14, 0, 0, 250000), Decimal("150.00"), Decimal(3)),
        (datetime.time(17, 45, 10, 500000), datetime.datetime(2023, 2, 12, 8, 15), Decimal("75.25"), Decimal(1)),
        (None, None, Decimal("12.99"), Decimal(12)),
        (datetime.time(0, 0), datetime.datetime(2023, 3, 1, 23, 59, 59), Decimal("-5.00"), Decimal(-1)),
        (datetime.time(12, 0), datetime.datetime(2023, 3, 16, 10, 0), Decimal("1000000.00"), Decimal(32767)),
    ], "orders")
    # REAL and DOUBLE columns are doubles: pyodbc reads them as float, exponent and all.
    cur.execute("SELECT c_tinyint, c_smallint, c_int, c_bigint, c_numeric, c_decimal, c_real, c_date, c_time, "
                "c_ts, c_double FROM all_types ORDER BY id")
    check(rows(cur), [
        (Decimal(127), Decimal(32767), Decimal(2147483647), Decimal(9223372036854775807),
         Decimal("1234567.891"), Decimal("123456.78"), 3.5, datetime.date(2024, 2, 29),
         datetime.time(23, 59, 59, 999000), datetime.datetime(2024, 2, 29, 23, 59, 59, 999000), 2.718281828459045),
        (Decimal(-128), Decimal(-32768), Decimal(-2147483648), Decimal(-9223372036854775808),
         Decimal("-0.001"), Decimal("-0.01"), -1.5e-07, datetime.date(1, 1, 1),
         datetime.time(0, 0), datetime.datetime(1970, 1, 1), -1e300),
        (None,) * 11,
    ], "all_types")

    # Parameters of every kind pyodbc binds.
    cur.execute("CREATE TABLE py (id INTEGER PRIMARY KEY, s VARCHAR(40), n NUMERIC(12,3), d DATE, t TIME, "
                "ts TIMESTAMP, f DOUBLE)")
    insert = "INSERT INTO py (id, s, n, d, t, ts, f) VALUES (?, ?, ?, ?, ?, ?, ?)"
    sizes = [(pyodbc.SQL_NUMERIC, 10, 0), None, None, None, None, None, (pyodbc.SQL_NUMERIC, 15, 4)]
    values = [
        (1, "O'Brien \\ \xe9\xdf", Decimal("-12.345"), datetime.date(2024, 2, 29), datetime.time(23, 59, 58),
         datetime.datetime(2021, 11, 17, 8, 5, 3), 2.5),
        (2, None, None, None, None, None, None),
        (3, "'; DROP TABLE py; --", Decimal("99999999.999"), datetime.date(1, 1, 1), datetime.time(0, 0),
         datetime.datetime(1970, 1, 1), -0.125),
    ]
    for v in values:
        cur.setinputsizes(sizes)
        cur.execute(insert, *v)
        check(cur.rowcount, 1, "rowcount of an INSERT")
    # str and Decimal are accepted for numeric columns without setinputsizes (which a cursor keeps).
    cur = cnxn.cursor()
    cur.execute("INSERT INTO py (id, n) VALUES (?, ?)", "4", "7.5")
    cur.execute("INSERT INTO py (id, n) VALUES (?, ?)", Decimal(5), Decimal("0.001"))
    # An int without setinputsizes is bound as SQL_INTEGER and sent as a number.
    cur.execute("INSERT INTO py (id) VALUES (?)", 6)
    check(cur.execute("SELECT COUNT(*) FROM py WHERE id = ?", 6).fetchone()[0], Decimal(1),
          "row inserted with an int parameter")
    check(cur.execute("DELETE FROM py WHERE id = ?", 6).rowcount, 1, "row deleted with an int parameter")
    cur.setinputsizes([(pyodbc.SQL_NUMERIC, 10, 0)] * 2)
    cur.executemany("INSERT INTO py (id, n) VALUES (?, ?)", [(10 + i, i) for i in range(5)])

    cur.execute("SELECT id, s, n, d, t, ts, f FROM py WHERE id < 10 ORDER BY id")
    check([rstrip_text(r) for r in rows(cur)], [
        (Decimal(1), "O'Brien \\ \xe9\xdf", Decimal("-12.345"), datetime.date(2024, 2, 29),
         datetime.time(23, 59, 58), datetime.datetime(2021, 11, 17, 8, 5, 3), Decimal("2.5")),
        # A NULL string parameter is sent as an empty string; a VARCHAR never reads as NULL.
        (Decimal(2), "", None, None, None, None, None),
        (Decimal(3), "'; DROP TABLE py; --", Decimal("99999999.999"), datetime.date(1, 1, 1),
         datetime.time(0, 0), datetime.datetime(1970, 1, 1), Decimal("-0.125")),
        (Decimal(4), "", Decimal("7.500"), None, None, None, None),
        (Decimal(5), "", Decimal("0.001"), None, None, None, None),
    ], "rows inserted with parameters")
    check(cur.execute("SELECT SUM(n) FROM py WHERE id >= 10").fetchone()[0], Decimal(10), "executemany rows")
    # A parameter in a WHERE clause finds the row; a hostile one finds nothing and breaks nothing.
    cur = cnxn.cursor()
    check(cur.execute("SELECT id FROM py WHERE s = ?", "O'Brien \\ \xe9\xdf").fetchall()[0][0], Decimal(1),
          "text parameter in WHERE")
    check(cur.execute("SELECT COUNT(*) FROM py WHERE s = ?", "x' OR '1'='1").fetchone()[0], Decimal(0),
          "hostile text parameter")
    # A str is bound as character data: compared as text, it matches no id.
    check(cur.execute("DELETE FROM py WHERE id = ?", "1 OR 1=1").rowcount, 0, "hostile text for a number")
    cur.setinputsizes([(pyodbc.SQL_NUMERIC, 10, 0)])
    expect_error("22018", "hostile numeric parameter with setinputsizes",
                 cur.execute, "DELETE FROM py WHERE id = ?", "1 OR 1=1")
    check(cur.execute("SELECT COUNT(*) FROM py").fetchone()[0], Decimal(10), "rows after the hostile statements")
    # Errors of the server come back with their SQLSTATE.
    expect_error("42S02", "unknown table", cur.execute, "SELECT * FROM no_such_table")
    cnxn.close()

    # The connection string names the driver, server and port: no data source involved.
    cnxn = pyodbc.connect(connection_string(), autocommit=True)
    setup(cnxn)
    check(cnxn.cursor().execute("SELECT name FROM customers WHERE id = ?", "3").fetchone()[0].rstrip(),
          "Chlo\xe9 Dupr\xe9", "query over a connection-string connection")
    cnxn.close()
    print("pyodbc types: all checks passed")
    return 0


def test_catalog():
    cnxn = connect_dsn()
    setup(cnxn)
    cur = cnxn.cursor()
    check(sorted(r.table_name for r in cur.tables(table="%", tableType="TABLE")),
          ["all_types", "customers", "orders", "series"], "cursor.tables()")
    cols = [(r.column_name, r.data_type, r.column_size, r.decimal_digits, r.nullable)
            for r in cur.columns(table="orders")]
    check([c[0] for c in cols], ["order_id", "customer_id", "order_date", "order_time", "shipped_at", "amount",
                                 "quantity", "weight", "note"], "cursor.columns() names")
    by_name = {c[0]: c for c in cols}
    check(by_name["order_date"][1], pyodbc.SQL_TYPE_DATE, "order_date type")
    check(by_name["order_time"][1], pyodbc.SQL_TYPE_TIME, "order_time type")
    check(by_name["shipped_at"][1], pyodbc.SQL_TYPE_TIMESTAMP, "shipped_at type")
    check(by_name["amount"][1:4], (pyodbc.SQL_NUMERIC, 12, 2), "amount type, size, digits")
    check(by_name["note"][1:3], (pyodbc.SQL_CHAR, 100), "note type and size")
    check([(r.table_name, r.column_name, r.key_seq) for r in cur.primaryKeys("customers")],
          [("customers", "id", 1)], "cursor.primaryKeys()")

    # With the type catalogue pyodbc learns that timestamps carry milliseconds, and sends them.
    cur.execute("CREATE TABLE stamps (id INTEGER PRIMARY KEY, ts TIMESTAMP)")
    cur.execute("INSERT INTO stamps VALUES (1, ?)", datetime.datetime(2021, 11, 17, 8, 5, 3, 123456))
    check(cur.execute("SELECT ts FROM stamps").fetchone()[0], datetime.datetime(2021, 11, 17, 8, 5, 3, 123000),
          "timestamp parameter with a fraction")
    cnxn.close()
    print("pyodbc catalog: all checks passed")
    return 0


def test_large():
    cnxn = connect_dsn()
    setup(cnxn)
    cur = cnxn.cursor()
    # Past the 64 KB a request or a reply once had: the statement, the row and the value.
    value = "".join(chr(0x41 + i % 26) if i % 1000 else "\u00e9" for i in range(70000))
    cur.execute("CREATE TABLE big_text (id INTEGER, body TEXT)")
    cur.execute("INSERT INTO big_text VALUES (1, ?)", value)
    got = cur.execute("SELECT body, id FROM big_text").fetchone()
    check(len(got[0]), len(value), "length of the 70,000-character value")
    check(got[0] == value, True, "the 70,000-character value read back")
    check(got[1], 1, "the column after the long value")
    # A description and a row of 2,000 columns.
    columns = ", ".join("%d AS c%d" % (i, i) for i in range(2000))
    cur.execute("SELECT " + columns)
    check([d[0] for d in cur.description][1999], "c1999", "name of the last of 2,000 columns")
    check(list(cur.fetchone()), list(range(2000)), "a row of 2,000 columns")
    cnxn.close()
    print("pyodbc large: all checks passed")
    return 0


def test_arrays():
    cnxn = connect_dsn()
    # pyodbc's fast_executemany binds str as wide text whatever setencoding says: so it is sent.
    cnxn.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
    cnxn.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
    cur = cnxn.cursor()
    cur.execute("CREATE TABLE batch (id INTEGER PRIMARY KEY, name VARCHAR(20), quantity INTEGER)")
    cur.fast_executemany = True
    data = [(i, "name %d" % i if i % 7 else None, i * 3) for i in range(1, 1001)]
    cur.executemany("INSERT INTO batch VALUES (?, ?, ?)", data)
    check([(int(i), n.rstrip(), int(q)) for i, n, q in rows(cur.execute(
        "SELECT id, name, quantity FROM batch WHERE name IS NOT NULL ORDER BY id"))],
          [r for r in data if r[1] is not None], "rows inserted as one array")
    check([int(r[0]) for r in rows(cur.execute("SELECT id FROM batch WHERE name IS NULL ORDER BY id"))],
          [i for i, n, q in data if n is None], "nulls inserted as one array")
    # Key 3 exists: that set fails, the sets around it are stored.
    cur.executemany("INSERT INTO batch VALUES (?, ?, ?)", [(2001, "a", 1), (3, "dup", 1), (2002, "b", 1)])
    check([(int(i), n.rstrip()) for i, n in rows(cur.execute(
        "SELECT id, name FROM batch WHERE id = 3 OR id > 2000 ORDER BY id"))],
          [(3, "name 3"), (2001, "a"), (2002, "b")], "the sets around a failing one")
    cnxn.close()
    print("pyodbc arrays: all checks passed")
    return 0


if __name__ == "__main__":
    tests = {"types": test_types, "catalog": test_catalog, "large": test_large, "arrays": test_arrays}
    if len(sys.argv) != 2 or sys.argv[1] not in tests:
        sys.exit("usage: pyodbc_test.py types|catalog|large|arrays")
    sys.exit(tests[sys.argv[1]]())
