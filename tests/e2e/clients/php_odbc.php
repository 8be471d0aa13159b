<?php
// PHP's odbc extension and PDO_ODBC as their users call them, through a data source that has
// Charset=UTF-8 (PHP strings are bytes, shown on UTF-8 terminals) and TrimTrailingBlanks=Yes.
//
//   php php_odbc.php odbc      odbc_connect, create, odbc_prepare/odbc_execute insert and select
//                              with parameters, NULLs, non-Latin-1 text
//   php php_odbc.php catalog   odbc_tables, odbc_columns
//   php php_odbc.php pdo       the same statements through PDO_ODBC
//
// Run by with_server.sh (QD_DSN set). Exit status 0 passed, 1 failed.

const TEXT = "Łódź 東京 😀";

function fail(string $what): never
{
    fwrite(STDERR, "FAIL: $what\n");
    exit(1);
}

function check($actual, $expected, string $what): void
{
    if ($actual !== $expected) {
        fail("$what:\n  got      " . var_export($actual, true) . "\n  expected " . var_export($expected, true));
    }
}

function odbc_ok($result, $conn, string $what)
{
    if ($result === false) {
        fail("$what: [" . odbc_error($conn) . "] " . odbc_errormsg($conn));
    }
    return $result;
}

function odbc_rows($conn, $result, string $what): array
{
    $rows = [];
    while (($row = odbc_fetch_array($result)) !== false) {
        $rows[] = $row;
    }
    // A fetch that fails reports false too: it must not pass for the end of the rows.
    if (odbc_error($conn) !== '') {
        fail("$what: fetch failed: [" . odbc_error($conn) . "] " . odbc_errormsg($conn));
    }
    return $rows;
}

function dsn(): string
{
    return getenv('QD_DSN');
}

function test_odbc(): void
{
    $c = odbc_connect(dsn(), '', '');
    if ($c === false) {
        fail('odbc_connect: [' . odbc_error() . '] ' . odbc_errormsg());
    }
    // The sample data: a VARCHAR(40) value without its padding, an apostrophe kept.
    $r = odbc_ok(odbc_exec($c, 'SELECT id, name, city, balance, since FROM customers WHERE id IN (2, 3) ORDER BY id'), $c, 'select customers');
    check(odbc_rows($c, $r, 'customers 2 and 3'), [
        ['id' => '2', 'name' => "Bob O'Brien", 'city' => 'Dublin', 'balance' => '-20.00', 'since' => '2020-11-02'],
        ['id' => '3', 'name' => 'Chloé Dupré', 'city' => 'Paris', 'balance' => '0.00', 'since' => '2021-01-31'],
    ], 'customers 2 and 3');

    odbc_ok(odbc_exec($c, 'CREATE TABLE php_t (id INTEGER PRIMARY KEY, name VARCHAR(30), amount NUMERIC(10,2),'
        . ' born DATE, score DOUBLE)'), $c, 'create');
    $ins = odbc_ok(odbc_prepare($c, 'INSERT INTO php_t (id, name, amount, born, score) VALUES (?, ?, ?, ?, ?)'), $c, 'prepare insert');
    odbc_ok(odbc_execute($ins, [1, TEXT, '12.50', '2001-02-03', 0.5]), $c, 'insert row 1');
    odbc_ok(odbc_execute($ins, [2, "O'Brien \\ 100%", '-0.01', null, null]), $c, 'insert row 2 with NULLs');
    check(odbc_num_rows($ins), 1, 'rows inserted by the last execute');
    // Text in the statement itself takes the data source's character set too.
    odbc_ok(odbc_exec($c, "INSERT INTO php_t (id, name) VALUES (3, 'Chloé 😀')"), $c, 'insert with a literal');
    $r = odbc_ok(odbc_exec($c, "SELECT name, LENGTH(name) AS len FROM php_t WHERE id = 3 AND name = 'Chloé 😀'"), $c, 'select literal');
    check(odbc_rows($c, $r, 'literal'), [['name' => 'Chloé 😀', 'len' => '7']], 'non-ASCII literal in the statement');
    odbc_ok(odbc_exec($c, 'DELETE FROM php_t WHERE id = 3'), $c, 'delete');

    $sel = odbc_ok(odbc_prepare($c, 'SELECT id, name, amount, born, score FROM php_t WHERE id >= ? AND name <> ? ORDER BY id'), $c, 'prepare select');
    odbc_ok(odbc_execute($sel, [1, 'nobody']), $c, 'execute select');
    check(odbc_rows($c, $sel, 'php_t'), [
        ['id' => '1', 'name' => TEXT, 'amount' => '12.50', 'born' => '2001-02-03', 'score' => '0.5'],
        ['id' => '2', 'name' => "O'Brien \\ 100%", 'amount' => '-0.01', 'born' => null, 'score' => null],
    ], 'rows read back');

    // The text as a parameter of a query. The server must hold the characters, not the UTF-8
    // bytes each taken for a character: a round trip alone would not tell.
    $sel = odbc_ok(odbc_prepare($c, 'SELECT id, LENGTH(name) AS len FROM php_t WHERE name = ?'), $c, 'prepare select by name');
    odbc_ok(odbc_execute($sel, [TEXT]), $c, 'select by name');
    check(odbc_rows($c, $sel, 'select by name'), [['id' => '1', 'len' => '9']], 'non-Latin-1 text as a parameter');
    odbc_close($c);
}

function test_catalog(): void
{
    $c = odbc_connect(dsn(), '', '');
    if ($c === false) {
        fail('odbc_connect: [' . odbc_error() . '] ' . odbc_errormsg());
    }
    $tables = odbc_rows($c, odbc_ok(odbc_tables($c), $c, 'odbc_tables'), 'odbc_tables');
    check(array_map(fn($t) => [$t['TABLE_NAME'], $t['TABLE_TYPE']], $tables),
        [['all_types', 'TABLE'], ['customers', 'TABLE'], ['orders', 'TABLE'], ['series', 'TABLE']], 'odbc_tables');

    // Table type "%" with empty names: the list of table types.
    $types = odbc_rows($c, odbc_ok(odbc_tables($c, '', '', '', '%'), $c, 'odbc_tables types'), 'table types');
    check(array_map(fn($t) => $t['TABLE_TYPE'], $types), ['TABLE'], 'odbc_tables with table type %');

    // The odbc extension is an ODBC 2 application: a date column's DATA_TYPE is SQL_DATE (9).
    $cols = odbc_rows($c, odbc_ok(odbc_columns($c, null, null, 'customers'), $c, 'odbc_columns'), 'odbc_columns');
    check(array_map(fn($r) => implode('|', [$r['COLUMN_NAME'], $r['DATA_TYPE'], $r['COLUMN_SIZE'],
        $r['DECIMAL_DIGITS'] ?? 'NULL', $r['NULLABLE'], $r['ORDINAL_POSITION']]), $cols), [
        'id|2|19|0|1|1',
        'name|1|40|NULL|0|2',
        'city|1|20|NULL|0|3',
        'balance|2|10|2|1|4',
        'rating|8|15|NULL|1|5',
        'since|9|10|NULL|1|6',
    ], 'odbc_columns(customers)');
    odbc_close($c);
}

function test_pdo(): void
{
    try {
        $db = new PDO('odbc:' . dsn(), null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
        $db->exec('CREATE TABLE pdo_t (id INTEGER PRIMARY KEY, name VARCHAR(30), amount NUMERIC(10,2), born DATE)');
        $ins = $db->prepare('INSERT INTO pdo_t VALUES (?, ?, ?, ?)');
        $ins->execute([1, TEXT, '12.50', '2001-02-03']);
        $ins->bindValue(1, 2, PDO::PARAM_INT);
        $ins->bindValue(2, 'plain', PDO::PARAM_STR);
        $ins->bindValue(3, null, PDO::PARAM_NULL);
        $ins->bindValue(4, null, PDO::PARAM_NULL);
        $ins->execute();
        check($ins->rowCount(), 1, 'rowCount of the insert');

        $sel = $db->prepare('SELECT id, name, amount, born FROM pdo_t WHERE id > ? ORDER BY id');
        $sel->execute([0]);
        check($sel->fetchAll(PDO::FETCH_ASSOC), [
            ['id' => '1', 'name' => TEXT, 'amount' => '12.50', 'born' => '2001-02-03'],
            ['id' => '2', 'name' => 'plain', 'amount' => null, 'born' => null],
        ], 'rows read back through PDO');

        $sel = $db->prepare('SELECT LENGTH(name) FROM pdo_t WHERE name = ?');
        $sel->execute([TEXT]);
        check($sel->fetchColumn(), '9', 'characters the server holds');

        $sel = $db->prepare('SELECT name FROM customers WHERE id = :id');
        $sel->execute([':id' => 3]);
        check($sel->fetchColumn(), 'Chloé Dupré', 'named parameter');
    } catch (PDOException $e) {
        fail('PDO: ' . $e->getMessage());
    }
}

$tests = ['odbc' => 'test_odbc', 'catalog' => 'test_catalog', 'pdo' => 'test_pdo'];
if ($argc != 2 || !isset($tests[$argv[1]])) {
    fwrite(STDERR, 'usage: php php_odbc.php ' . implode('|', array_keys($tests)) . "\n");
    exit(2);
}
$tests[$argv[1]]();
echo "ok\n";
