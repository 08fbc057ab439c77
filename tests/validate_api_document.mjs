// Validates the served API document (a file named on the command line) against Swagger 2.0 with
// @apidevtools/swagger-parser: its schema, its references and its rules for operations and
// parameters. tests/docs_test.cpp runs it on the document the server fills. Nothing is set aside:
// exit status 0 when valid, 1 with the reasons otherwise.
import SwaggerParser from '@apidevtools/swagger-parser';
import { readFileSync } from 'node:fs';

let doc;
try {
  doc = JSON.parse(readFileSync(process.argv[2], 'utf8'));
} catch (e) {
  console.error(`cannot read the document: ${e.message}`);
  process.exit(1);
}

try {
  await SwaggerParser.validate(doc);
} catch (e) {
  console.error(e.message);
  process.exit(1);
}
console.log('the API document is valid Swagger 2.0');
