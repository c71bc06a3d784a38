-- The connector tests' database: tables, a view, every value type with NULLs, and a counted table for the cap.
CREATE DATABASE tolvix CHARACTER SET utf8mb4;
CREATE DATABASE empty_base CHARACTER SET utf8mb4;
CREATE USER 'tolvix'@'127.0.0.1' IDENTIFIED BY 'pw tolvix';
GRANT ALL ON tolvix.* TO 'tolvix'@'127.0.0.1';
GRANT ALL ON empty_base.* TO 'tolvix'@'127.0.0.1';
USE tolvix;
-- Zero dates are fixtures here.
SET SESSION sql_mode = '';
CREATE TABLE clients(id INT PRIMARY KEY, nom VARCHAR(60), portable VARCHAR(20), ville VARCHAR(40), actif TINYINT);
INSERT INTO clients VALUES
  (1, 'Éloïse Martin', '06 12 34 56 78', 'Lyon', 1),
  (2, 'Bob Durand', '+33 6 98 76 54 32', 'Paris', 0),
  (3, 'Chloé', NULL, NULL, 1);
CREATE TABLE prospects(id INT PRIMARY KEY, portable VARCHAR(20));
INSERT INTO prospects VALUES (1, '07 11 22 33 44');
CREATE VIEW clients_actifs AS SELECT nom, portable FROM clients WHERE actif = 1;
CREATE TABLE `odd``name`(x INT);
INSERT INTO `odd``name` VALUES (7);
CREATE TABLE kinds(
  id INT PRIMARY KEY, i_tiny TINYINT, i_big BIGINT, u_big BIGINT UNSIGNED, dec_v DECIMAL(10, 3), f FLOAT, d DOUBLE,
  day DATE, at DATETIME, ts TIMESTAMP NULL, span TIME, yr YEAR, ch CHAR(3), txt TEXT, raw BLOB, en ENUM('a', 'b'),
  bits BIT(8), js JSON);
INSERT INTO kinds VALUES
  (1, -5, -9223372036854775808, 18446744073709551615, 12.5, 0.1, 1e20, '2024-03-07', '2024-03-07 00:00:00',
   '2024-03-07 09:05:03', '-838:59:59', 2024, 'ab', '  deux\nlignes  ', X'61FF62', 'b', b'01000001', '{"a": [1, 2]}'),
  (2, NULL, NULL, NULL, NULL, NULL, NULL, '0000-00-00', '0000-00-00 00:00:00', NULL, '26:03:04', NULL, NULL, NULL,
   NULL, NULL, NULL, NULL);
CREATE TABLE counted(n INT PRIMARY KEY);
SET SESSION max_recursive_iterations = 100000;
INSERT INTO counted WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1001) SELECT i FROM c;
-- A function that writes, to show that a query which passes the word gates still cannot change anything.
CREATE TABLE visits(at INT);
DELIMITER //
CREATE FUNCTION note_visit() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO visits VALUES (1); RETURN 1; END//
DELIMITER ;
GRANT EXECUTE ON tolvix.* TO 'tolvix'@'127.0.0.1';
