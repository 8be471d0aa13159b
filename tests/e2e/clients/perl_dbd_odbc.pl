#!/usr/bin/perl
# Perl DBI with DBD::ODBC as its users call it, through a data source that has Charset=UTF-8 and
# TrimTrailingBlanks=Yes.
#
#   perl perl_dbd_odbc.pl dbi       connect, do, prepared insert and select with placeholders
#   perl perl_dbd_odbc.pl catalog   table_info, column_info, type_info_all
#   perl perl_dbd_odbc.pl arrays    execute_array through ODBC parameter arrays, a failing row in
#                                   the middle reported in its own status entry
#   perl perl_dbd_odbc.pl array_batches   the same over several batches of sets, the failing one
#                                   in the middle batch
#
# Run by with_server.sh (QD_DSN set). Exit status 0 passed, 1 failed.
use strict;
use warnings;
use utf8;
use DBI qw(:sql_types);

my $TEXT = "Łódź 東京 😀";

sub fail { print STDERR "FAIL: $_[0]\n"; exit 1 }

sub show {
    my ($v) = @_;
    return 'undef' unless defined $v;
    return '[' . join(', ', map { show($_) } @$v) . ']' if ref $v eq 'ARRAY';
    return "'$v'";
}

sub same {
    my ($a, $b) = @_;
    return !defined $b if !defined $a;
    return 0 if !defined $b;
    if (ref $a eq 'ARRAY') {
        return 0 unless ref $b eq 'ARRAY' && @$a == @$b;
        same($a->[$_], $b->[$_]) || return 0 for 0 .. $#$a;
        return 1;
    }
    return $a eq $b;
}

sub check {
    my ($actual, $expected, $what) = @_;
    fail("$what:\n  got      " . show($actual) . "\n  expected " . show($expected)) unless same($actual, $expected);
}

# DBD::ODBC built with Unicode support returns character data as Perl characters; without it, as
# the UTF-8 bytes that the data source's Charset gives.
sub text {
    my ($dbh, $s) = @_;
    return $s if $dbh->{odbc_has_unicode};
    my $bytes = $s;
    utf8::encode($bytes);
    return $bytes;
}

sub connect_dsn {
    return DBI->connect("dbi:ODBC:$ENV{QD_DSN}", '', '', { RaiseError => 1, PrintError => 0, AutoCommit => 1 });
}

sub test_dbi {
    my $dbh = connect_dsn();
    check($dbh->get_info(17), 'Kelo QD', 'SQL_DBMS_NAME');
    check($dbh->selectall_arrayref('SELECT id, name, city, balance, since FROM customers WHERE id IN (2, 3) ORDER BY id'),
          [[2, "Bob O'Brien", 'Dublin', '-20.00', '2020-11-02'],
           [3, text($dbh, 'Chloé Dupré'), 'Paris', '0.00', '2021-01-31']], 'customers 2 and 3');

    $dbh->do('CREATE TABLE pl_t (id INTEGER PRIMARY KEY, name VARCHAR(30), amount NUMERIC(10,2), born DATE, big BIGINT)');
    check($dbh->do("INSERT INTO pl_t (id, name) VALUES (1, 'plain')"), 1, 'do INSERT');
    # Text in the statement itself takes the data source's character set too.
    check($dbh->do("INSERT INTO pl_t (id, name) VALUES (4, 'Chloé 😀')"), 1, 'do INSERT with a literal');
    check($dbh->selectall_arrayref("SELECT name, LENGTH(name) FROM pl_t WHERE name = 'Chloé 😀'"),
          [[text($dbh, 'Chloé 😀'), 7]], 'non-ASCII literal in the statement');
    check($dbh->do('DELETE FROM pl_t WHERE id = 4'), 1, 'do DELETE');
    check($dbh->do('UPDATE pl_t SET amount = ? WHERE id = ?', undef, '7.25', 1), 1, 'do with placeholders');

    my $ins = $dbh->prepare('INSERT INTO pl_t VALUES (?, ?, ?, ?, ?)');
    $ins->execute(2, $TEXT, '-12345.67', '1999-12-31', '1099511627776');
    $ins->bind_param(1, 3, SQL_INTEGER);
    $ins->bind_param(2, 'third', SQL_VARCHAR);
    $ins->bind_param(3, undef);
    $ins->bind_param(4, undef);
    $ins->bind_param(5, -9007199254740993, SQL_BIGINT);
    check($ins->execute, 1, 'insert with typed placeholders and NULLs');

    my $sel = $dbh->prepare('SELECT id, name, amount, born, big FROM pl_t WHERE id >= ? ORDER BY id');
    $sel->execute(1);
    check($sel->fetchall_arrayref, [
        [1, 'plain', '7.25', undef, undef],
        [2, text($dbh, $TEXT), '-12345.67', '1999-12-31', '1099511627776'],
        [3, 'third', undef, undef, '-9007199254740993'],
    ], 'rows read back');

    # The server must hold the 9 characters, not the UTF-8 bytes each taken for a character.
    $sel = $dbh->prepare('SELECT id, LENGTH(name) FROM pl_t WHERE name = ?');
    $sel->execute($TEXT);
    check($sel->fetchall_arrayref, [[2, 9]], 'non-Latin-1 text as a placeholder');
    $dbh->disconnect;
}

sub test_catalog {
    my $dbh = connect_dsn();
    my $t = $dbh->table_info(undef, undef, '%', 'TABLE')->fetchall_arrayref({});
    check([map { [$_->{TABLE_NAME}, $_->{TABLE_TYPE}] } @$t],
          [['all_types', 'TABLE'], ['customers', 'TABLE'], ['orders', 'TABLE'], ['series', 'TABLE']], 'table_info');
    # DBI's documented way to list the table types.
    $t = $dbh->table_info('', '', '', '%')->fetchall_arrayref({});
    check([map { $_->{TABLE_TYPE} } @$t], ['TABLE'], 'table_info table types');

    my $c = $dbh->column_info(undef, undef, 'customers', '%')->fetchall_arrayref({});
    check([map { join '|', $_->{COLUMN_NAME}, $_->{DATA_TYPE}, $_->{COLUMN_SIZE}, $_->{DECIMAL_DIGITS} // 'NULL',
                 $_->{NULLABLE}, $_->{ORDINAL_POSITION} } @$c],
          ['id|2|19|0|1|1', 'name|1|40|NULL|0|2', 'city|1|20|NULL|0|3', 'balance|2|10|2|1|4',
           'rating|8|15|NULL|1|5', 'since|91|10|NULL|1|6'], 'column_info(customers)');
    check([$dbh->primary_key(undef, undef, 'orders')], ['order_id'], 'primary_key(orders)');

    my $info = $dbh->type_info_all;
    my $idx = $info->[0];
    fail('type_info_all: no index of column names') unless ref $idx eq 'HASH';
    for my $name (qw(TYPE_NAME DATA_TYPE COLUMN_SIZE NULLABLE SEARCHABLE)) {
        fail("type_info_all: no $name column") unless defined $idx->{$name};
    }
    my %by_type = map { $_->[$idx->{DATA_TYPE}] => $_->[$idx->{TYPE_NAME}] } @$info[1 .. $#$info];
    for my $type (SQL_CHAR, SQL_NUMERIC, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP) {
        fail("type_info_all lacks SQL type $type") unless defined $by_type{$type};
    }
    # type_info picks the best match for a type through the same list.
    my @char = $dbh->type_info(SQL_CHAR);
    check(scalar(@char) > 0 ? $char[0]{DATA_TYPE} : undef, SQL_CHAR, 'type_info(SQL_CHAR)');
    $dbh->disconnect;
}

sub test_arrays {
    my $dbh = connect_dsn();
    $dbh->{odbc_array_operations} = 1;  # the driver's parameter arrays, not DBI's row-by-row loop
    $dbh->do('CREATE TABLE pl_a (id INTEGER PRIMARY KEY, name VARCHAR(30))');
    my $ins = $dbh->prepare('INSERT INTO pl_a VALUES (?, ?)');
    my @ids = (1 .. 300);
    my @names = map { $_ % 5 ? "row $_" : undef } @ids;
    my $tuples = $ins->execute_array({}, \@ids, \@names);
    check($tuples, 300, 'execute_array of 300 rows');
    check($dbh->selectall_arrayref('SELECT id, name FROM pl_a WHERE name IS NOT NULL ORDER BY id'),
          [map { [$_, $names[$_ - 1]] } grep { $_ % 5 } @ids], 'rows inserted by execute_array');
    check($dbh->selectcol_arrayref('SELECT id FROM pl_a WHERE name IS NULL ORDER BY id'), [grep { !($_ % 5) } @ids],
          'nulls inserted by execute_array');
    # Key 2 is taken: only its tuple fails.
    my @status;
    $ins->{RaiseError} = 0;
    $ins->execute_array({ ArrayTupleStatus => \@status }, [1001, 2, 1002], ['a', 'b', 'c']);
    # The driver gives one total count, not one per set: a tuple that ran counts as -1, unknown.
    check([map { ref $_ ? 'error' : $_ } @status], [-1, 'error', -1], 'tuple status with a failing row');
    check($dbh->selectall_arrayref('SELECT id, name FROM pl_a WHERE id = 2 OR id > 1000 ORDER BY id'),
          [[2, 'row 2'], [1001, 'a'], [1002, 'c']], 'the rows around a failing one');
    $dbh->disconnect;
}

# DBD::ODBC hands execute_array to the driver as arrays of parameter sets only when asked to
# (odbc_array_operations), in batches of odbc_batch_size sets; 1,234 tuples make two full batches
# and a short one. It stops at the end of a batch that had an error, so the failing tuple is in
# the last one, where its status entry depends on the diagnostic's row number within the batch.
sub test_array_batches {
    my $dbh = DBI->connect("dbi:ODBC:$ENV{QD_DSN}", '', '',
                           { RaiseError => 1, PrintError => 0, AutoCommit => 1, odbc_array_operations => 1,
                             odbc_batch_size => 500 });
    $dbh->do('CREATE TABLE pl_arr (id INTEGER PRIMARY KEY, name VARCHAR(30), amount NUMERIC(10,2))');
    $dbh->do("INSERT INTO pl_arr VALUES (1100, 'there before', NULL)");
    my @ids = (1 .. 1234);
    # A null in a character column reads back as empty text: the NULLs are in the numbers.
    my @names = map { "$TEXT $_" } @ids;
    my @amounts = map { $_ % 7 ? sprintf('%.2f', ($_ * 13 - 8000) / 100) : undef } @ids;
    my $ins = $dbh->prepare('INSERT INTO pl_arr (id, name, amount) VALUES (?, ?, ?)');
    my @status;
    my $done = eval {
        local $ins->{RaiseError} = 0;
        $ins->execute_array({ ArrayTupleStatus => \@status }, \@ids, \@names, \@amounts);
    };
    check($done, undef, 'execute_array with a failing tuple returns undef');
    check(scalar(@status), 1234, 'one status per tuple');
    my @failed = grep { ref $status[$_] } 0 .. $#status;
    check(\@failed, [1099], 'the failing tuple (id 1100)');
    check($status[1099][2], '23000', 'SQLSTATE of the failing tuple');

    my %want = map { $_ => [$_, $_ == 1100 ? 'there before' : text($dbh, $names[$_ - 1]),
                            $_ == 1100 ? undef : $amounts[$_ - 1]] } @ids;
    my $got = $dbh->selectall_arrayref('SELECT id, name, amount FROM pl_arr ORDER BY id');
    check(scalar(@$got), 1234, 'rows stored');
    check($_, $want{$_->[0]}, "row $_->[0]") for @$got;
    $dbh->disconnect;
}

my %tests = (dbi => \&test_dbi, catalog => \&test_catalog, arrays => \&test_arrays,
             array_batches => \&test_array_batches);
my $name = $ARGV[0] // '';
die 'usage: perl_dbd_odbc.pl ' . join('|', sort keys %tests) . "\n" unless $tests{$name};
eval { $tests{$name}->(); 1 } or fail("$name: $@");
print "ok\n";
