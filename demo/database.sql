-- Sample data for the demo program: European cities and their number of inhabitants.
-- Build the database with: vesk-mkdb --sql demo/database.sql database.mdb

BEGIN;

CREATE TABLE main (field1 TEXT, field2 INTEGER);

INSERT INTO main (field1, field2) VALUES ('Berlin', 3677472);
INSERT INTO main (field1, field2) VALUES ('Hamburg', 1906411);
INSERT INTO main (field1, field2) VALUES ('München', 1512491);
INSERT INTO main (field1, field2) VALUES ('Köln', 1084831);
INSERT INTO main (field1, field2) VALUES ('Frankfurt am Main', 773068);
INSERT INTO main (field1, field2) VALUES ('Stuttgart', 632865);
INSERT INTO main (field1, field2) VALUES ('Düsseldorf', 629047);
INSERT INTO main (field1, field2) VALUES ('Leipzig', 616093);
INSERT INTO main (field1, field2) VALUES ('Dortmund', 593317);
INSERT INTO main (field1, field2) VALUES ('Essen', 584580);
INSERT INTO main (field1, field2) VALUES ('Bremen', 569352);
INSERT INTO main (field1, field2) VALUES ('Dresden', 563311);
INSERT INTO main (field1, field2) VALUES ('Hannover', 545045);
INSERT INTO main (field1, field2) VALUES ('Nürnberg', 523026);
INSERT INTO main (field1, field2) VALUES ('Duisburg', 498686);
INSERT INTO main (field1, field2) VALUES ('Bochum', 364454);
INSERT INTO main (field1, field2) VALUES ('Wuppertal', 358876);
INSERT INTO main (field1, field2) VALUES ('Bielefeld', 334002);
INSERT INTO main (field1, field2) VALUES ('Bonn', 336465);
INSERT INTO main (field1, field2) VALUES ('Münster', 320946);
INSERT INTO main (field1, field2) VALUES ('Mannheim', 315554);
INSERT INTO main (field1, field2) VALUES ('Karlsruhe', 308707);
INSERT INTO main (field1, field2) VALUES ('Augsburg', 301033);
INSERT INTO main (field1, field2) VALUES ('Wiesbaden', 283083);
INSERT INTO main (field1, field2) VALUES ('Mönchengladbach', 261034);
INSERT INTO main (field1, field2) VALUES ('Braunschweig', 251804);
INSERT INTO main (field1, field2) VALUES ('Kiel', 246601);
INSERT INTO main (field1, field2) VALUES ('Lübeck', 218095);
INSERT INTO main (field1, field2) VALUES ('Göttingen', 118911);
INSERT INTO main (field1, field2) VALUES ('Würzburg', 127934);
INSERT INTO main (field1, field2) VALUES ('Wien', 1982097);
INSERT INTO main (field1, field2) VALUES ('Graz', 294236);
INSERT INTO main (field1, field2) VALUES ('Linz', 207247);
INSERT INTO main (field1, field2) VALUES ('Salzburg', 155021);
INSERT INTO main (field1, field2) VALUES ('Innsbruck', 130585);
INSERT INTO main (field1, field2) VALUES ('Zürich', 421878);
INSERT INTO main (field1, field2) VALUES ('Genève', 203856);
INSERT INTO main (field1, field2) VALUES ('Basel', 173552);
INSERT INTO main (field1, field2) VALUES ('Bern', 134591);
INSERT INTO main (field1, field2) VALUES ('Lausanne', 140202);
INSERT INTO main (field1, field2) VALUES ('Luzern', 82620);
INSERT INTO main (field1, field2) VALUES ('St. Gallen', 76328);
INSERT INTO main (field1, field2) VALUES ('Praha', 1357326);
INSERT INTO main (field1, field2) VALUES ('Kraków', 800653);
INSERT INTO main (field1, field2) VALUES ('Wrocław', 674079);
INSERT INTO main (field1, field2) VALUES ('Gdańsk', 486022);
INSERT INTO main (field1, field2) VALUES ('Malmö', 357377);
INSERT INTO main (field1, field2) VALUES ('Göteborg', 587549);
INSERT INTO main (field1, field2) VALUES ('København', 653664);
INSERT INTO main (field1, field2) VALUES ('Århus', 290598);
INSERT INTO main (field1, field2) VALUES ('Amsterdam', 921402);
INSERT INTO main (field1, field2) VALUES ('Rotterdam', 655468);

COMMIT;
