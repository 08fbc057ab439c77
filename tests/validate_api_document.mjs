// Validates the served API document (a file named on the command line) against Swagger 2.0 with
// @apidevtools/swagger-parser: its schema, its references and its rules for operations and
// parameters. tests/docs_test.cpp runs it on the document the server fills.
//
// The document deliberately keeps three things that Swagger 2.0's schema refuses: an empty "host",
// an empty "basePath", and the upload's "files" form parameter as an array of files. Each must be
// there in exactly that form; it is then set aside (the parameter checked as a single file) and
// everything else must pass. Exit status 0 when valid, 1 with the reasons otherwise.
import SwaggerParser from '@apidevtools/swagger-parser';
import { readFileSync } from 'node:fs';

const problems = [];
let doc;
try {
  doc = JSON.parse(readFileSync(process.argv[2], 'utf8'));
} catch (e) {
  console.error(`cannot read the document: ${e.message}`);
  process.exit(1);
}

for (const key of ['host', 'basePath']) {
  if (doc[key] !== '') problems.push(`"${key}" is ${JSON.stringify(doc[key])}, expected the empty text`);
  delete doc[key];
}

const upload = doc.paths?.['/api/v1/images']?.post;
const files = upload?.parameters?.find((p) => p.name === 'files');
const expected = { type: 'array', items: { type: 'file' }, description: 'Files', name: 'files', in: 'formData', required: true };
if (JSON.stringify(files) !== JSON.stringify(expected)) {
  problems.push(`POST /api/v1/images: the "files" parameter is ${JSON.stringify(files)}, expected ${JSON.stringify(expected)}`);
} else {
  delete files.items;
  files.type = 'file';
}

try {
  await SwaggerParser.validate(doc);
} catch (e) {
  problems.push(e.message);
}

if (problems.length > 0) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
console.log('the API document is valid Swagger 2.0');
