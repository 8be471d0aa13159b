"""pyodbc as its users run it: no setdecoding/setencoding, no setinputsizes, a plain data source.

    pyodbc_defaults.py values         every common Python type as a parameter and read back
    pyodbc_defaults.py transactions   rollback() right after connecting, and with autocommit off
    pyodbc_defaults.py batches        executemany() and fetchmany()
    pyodbc_defaults.py fast           executemany() with fast_executemany, which binds every row
                                      at once as an array of parameter sets

pyodbc binds str as wide characters, int as SQL_INTEGER or SQL_BIGINT, float as SQL_DOUBLE and
bool as SQL_BIT, and reads character columns as wide characters. Run by with_server.sh (QD_DSN
set). Exit status 0 passed, 1 failed.
"""
import datetime
import os
import sys
from decimal import Decimal

import pyodbc

TEXT = "Łódź 東京 😀"  # two- and three-byte UTF-8 and a character beyond 16 bits (a surrogate pair)


def connect(**kwargs):
    return pyodbc.connect("DSN=" + os.environ["QD_DSN"], **kwargs)


def check(actual, expected, what):
    if actual != expected or type(actual) is not type(expected):
        raise AssertionError("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def check_number(actual, expected, what):
    # Every numeric column is described as NUMERIC, so integers may come back as Decimal; the
    # value must still be exactly the one sent.
    if not isinstance(actual, (int, Decimal)) or isinstance(actual, bool) or actual != expected:
        raise AssertionError("%s:\n  got      %r\n  expected %r" % (what, actual, expected))


def expect_error(state, what, f, *args):
    try:
        f(*args)
    except pyodbc.Error as e:
        if e.args[0] != state:
            raise AssertionError("%s: expected SQLSTATE %s, got %r" % (what, state, e.args))
        return
    raise AssertionError("%s: no error, expected SQLSTATE %s" % (what, state))


def test_values():
    cnxn = connect(autocommit=True)
    cur = cnxn.cursor()
    cur.execute("CREATE TABLE py_values (id INTEGER PRIMARY KEY, i INTEGER, big BIGINT, f DOUBLE,"
                " s CHAR(12), flag INTEGER, n NUMERIC(12,2), d DATE, t TIME, ts TIMESTAMP, memo VARCHAR(3000))")
    stamp = datetime.datetime(2024, 2, 29, 23, 59, 58, 125000)
    row = (1, -2147483647, 2 ** 40 + 3, 0.1, TEXT, True, Decimal("-12345.67"),
           datetime.date(1999, 12, 31), datetime.time(7, 8, 9), stamp)
    cur.execute("INSERT INTO py_values VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)", *row)
    check(cur.rowcount, 1, "rowcount of the insert")
    cur.execute("INSERT INTO py_values VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)", 2, *([None] * 9))
    cur.execute("INSERT INTO py_values (id, i, big, f, flag) VALUES (?, ?, ?, ?, ?)",
                3, 0, -(2 ** 62), -2.5e-300, False)

    got = cur.execute("SELECT i, big, f, s, flag, n, d, t, ts FROM py_values WHERE id = ?", 1).fetchone()
    check_number(got[0], -2147483647, "int")
    check_number(got[1], 2 ** 40 + 3, "int beyond 32 bits")
    check(got[2], 0.1, "float")
    # CHAR(12) is blank-padded to 12 characters, counted in characters, not bytes.
    check(got[3], TEXT.ljust(12), "str with non-Latin-1 text")
    check_number(got[4], 1, "bool True")
    check(got[5], Decimal("-12345.67"), "Decimal")
    check(got[6], datetime.date(1999, 12, 31), "date")
    check(got[7], datetime.time(7, 8, 9), "time")
    check(got[8], stamp, "datetime with milliseconds")

    got = cur.execute("SELECT i, big, f, flag, n, d, t, ts FROM py_values WHERE id = 2").fetchone()
    check(tuple(got), (None,) * 8, "None in every non-character column")

    got = cur.execute("SELECT big, f, flag FROM py_values WHERE id = 3").fetchone()
    check_number(got[0], -(2 ** 62), "negative int beyond 32 bits")
    # Wider than its field in plain notation: the text keeps an exponent.
    check(got[1], -2.5e-300, "float with a large exponent")
    check_number(got[2], 0, "bool False")

    # Longer than pyodbc's first SQLGetData buffer: read in pieces, surrogate pairs and all.
    memo = TEXT * 300
    cur.execute("UPDATE py_values SET memo = ? WHERE id = 1", memo)
    check(cur.execute("SELECT memo FROM py_values WHERE id = 1").fetchone()[0], memo.ljust(3000), "long str")

    # The text as a parameter of a query and as a result of an expression; the server holds its
    # 9 characters.
    got = cur.execute("SELECT id, LENGTH(s) FROM py_values WHERE s = ?", TEXT).fetchall()
    check([(int(r[0]), int(r[1])) for r in got], [(1, 9)], "str parameter in WHERE")
    check(cur.execute("SELECT name FROM customers WHERE id = 3").fetchone()[0], "Chloé Dupré".ljust(40),
          "sample text beyond ASCII")
    check(cur.execute("SELECT ? || '!'", TEXT).fetchone()[0], TEXT + "!", "str through an expression")
    cnxn.close()


def test_transactions():
    # pyodbc turns autocommit off by default.
    cnxn = connect()
    check(cnxn.autocommit, False, "pyodbc's default autocommit")
    cnxn.rollback()  # nothing has run: nothing to undo
    cur = cnxn.cursor()
    check(cur.execute("SELECT name FROM customers WHERE id = 1").fetchone()[0].rstrip(), "Alice Martin",
          "a query with autocommit off")
    cnxn.rollback()  # a query changes nothing
    cnxn.commit()
    cur.execute("CREATE TABLE py_tx (id INTEGER PRIMARY KEY)")
    cur.execute("INSERT INTO py_tx VALUES (1)")
    # The server committed the insert: a rollback must not claim to have undone it.
    expect_error("HYC00", "rollback after a change", cnxn.rollback)
    cnxn.commit()
    cnxn.rollback()  # nothing since the commit
    check_number(cur.execute("SELECT id FROM py_tx").fetchall()[0][0], 1, "the row stays")
    cnxn.close()

    cnxn = connect(autocommit=True)
    cnxn.rollback()
    cnxn.cursor().execute("INSERT INTO py_tx VALUES (2)")
    cnxn.rollback()  # autocommit: every statement already committed, no open transaction
    cnxn.close()


def test_batches():
    cnxn = connect(autocommit=True)
    cur = cnxn.cursor()
    cur.execute("CREATE TABLE py_batch (id INTEGER PRIMARY KEY, name VARCHAR(20), amount NUMERIC(9,2))")
    data = [(i, "név %d ✓" % i, Decimal(i) / 4) for i in range(1, 26)]
    cur.executemany("INSERT INTO py_batch VALUES (?, ?, ?)", data)
    cur.execute("SELECT id, name, amount FROM py_batch ORDER BY id")
    got = []
    while True:
        chunk = cur.fetchmany(10)
        if not chunk:
            break
        check(len(chunk) in (10, 5), True, "fetchmany chunk of %d rows" % len(chunk))
        got.extend(chunk)
    check(len(got), 25, "rows fetched by fetchmany")
    for row, (i, name, amount) in zip(got, data):
        check_number(row[0], i, "id %d" % i)
        # The data source does not trim: VARCHAR values keep the row's padding.
        check(row[1], name.ljust(20), "name %d" % i)
        check(row[2], amount, "amount %d" % i)
    check_number(cur.execute("SELECT COUNT(*) FROM py_batch").fetchone()[0], 25, "count after executemany")

    # Bound as SQL_C_WCHAR: only the wide-character path keeps these characters.
    cur.executemany("UPDATE py_batch SET name = ? WHERE id = ?", [("😀", 1), ("東京", 2)])
    got = cur.execute("SELECT name FROM py_batch WHERE id <= 2 ORDER BY id").fetchall()
    check([r[0] for r in got], ["😀".ljust(20), "東京".ljust(20)], "names after executemany update")
    cnxn.close()


def test_fast():
    cnxn = connect(autocommit=True)
    cur = cnxn.cursor()
    cur.execute("CREATE TABLE py_fast (id INTEGER PRIMARY KEY, name VARCHAR(30), amount NUMERIC(12,2),"
                " day DATE, f DOUBLE)")
    # NULLs, text beyond Latin-1 and values of several lengths; a null in a character column reads
    # back as empty text, so the NULLs are in the others. The
    # server describes no parameters, and the driver then describes each as text without decimal
    # digits: pyodbc refuses a Decimal with digits after the point there (its users bind those
    # with setinputsizes), so the Decimals here are whole. The first row holds the widest values.
    data = [(i,
             "Łódź %d 東京" % i,
             None if i % 17 == 0 else Decimal(i * 7 - 5000),
             None if i % 19 == 0 else datetime.date(2000, 1, 1) + datetime.timedelta(days=i * 3),
             i / 8.0)
            for i in range(1, 3001)]
    data[0] = (1, "Łódź 東京 " + "x" * 22, Decimal("-123456789"), datetime.date(1999, 12, 31), 0.125)
    cur.fast_executemany = True
    cur.executemany("INSERT INTO py_fast VALUES (?, ?, ?, ?, ?)", data)
    got = cur.execute("SELECT id, name, amount, day, f FROM py_fast ORDER BY id").fetchall()
    check(len(got), len(data), "rows stored by fast_executemany")
    for row, (i, name, amount, day, f) in zip(got, data):
        check_number(row[0], i, "id of row %d" % i)
        # The data source does not trim: VARCHAR values keep the row's padding.
        check(row[1], name.ljust(30), "name of row %d" % i)
        check(row[2], amount, "amount of row %d" % i)
        check(row[3], day, "day of row %d" % i)
        check(float(row[4]), f, "f of row %d" % i)

    # A set that breaks the key in the middle of an array: the sets around it are still stored and
    # the row it collides with is left alone. Some sets failing and others not is a success with
    # information, whose diagnostics pyodbc's executemany does not keep; an error it raises must
    # name the key.
    cur.execute("CREATE TABLE py_fast_key (id INTEGER PRIMARY KEY, name VARCHAR(10))")
    cur.execute("INSERT INTO py_fast_key VALUES (5, 'before')")
    cur.fast_executemany = True
    try:
        cur.executemany("INSERT INTO py_fast_key VALUES (?, ?)", [(i, "row %d" % i) for i in range(1, 11)])
    except pyodbc.Error as e:
        check(e.args[0], "23000", "SQLSTATE of the set that breaks the key")
    got = cur.execute("SELECT id, name FROM py_fast_key ORDER BY id").fetchall()
    check([(int(r[0]), r[1].rstrip()) for r in got],
          [(i, "before" if i == 5 else "row %d" % i) for i in range(1, 11)], "rows around the failing set")
    cnxn.close()


TESTS = {"values": test_values, "transactions": test_transactions, "batches": test_batches, "fast": test_fast}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in TESTS:
        sys.exit("usage: pyodbc_defaults.py " + "|".join(TESTS))
    TESTS[sys.argv[1]]()
    print("ok")
