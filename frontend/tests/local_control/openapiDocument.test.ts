// The local control service's interface document checked by a real OpenAPI 3.1 schema
// validator, and the validator shown to refuse the faults the document could grow. The validator
// does not check the JSON Schema inside schema objects (a type "text" passes): the C++ document
// test holds those exactly.
import { Validator } from '@seriousme/openapi-schema-validator';
import { describe, expect, it } from 'vitest';
import { documentPath, freshDocument } from './docsSources.test-support';

/** Valid against the OpenAPI 3.1 schema and every reference resolves. */
async function accepts(doc: Record<string, unknown> | string): Promise<{ ok: boolean; errors: unknown }> {
  const validator = new Validator();
  const result = await validator.validate(doc);
  if (!result.valid) return { ok: false, errors: result.errors };
  try {
    validator.resolveRefs();
  } catch (e) {
    return { ok: false, errors: String(e) };
  }
  return { ok: validator.version === '3.1', errors: validator.version };
}

describe('local control interface document', () => {
  it('is a valid OpenAPI 3.1 document whose references all resolve', async () => {
    const result = await accepts(documentPath);
    expect(result.errors).toBe('3.1');
    expect(result.ok).toBe(true);
  });

  const faults: [string, (doc: Record<string, any>) => void][] = [
    ['a response without a description', (d) => delete d.paths['/v1/state'].get.responses['200'].description],
    ['a path parameter that is not required', (d) => (d.paths['/v1/devices/{deviceId}/connect'].post.parameters[0].required = false)],
    ['a reference to a schema it does not define', (d) => delete d.components.schemas.ExternalDevice],
    ['an unknown top-level key', (d) => (d.servers_ = [])],
    ['a security scheme of an unknown type', (d) => (d.components.securitySchemes.bearer_auth.type = 'token')],
    ['a parameter in a place OpenAPI 3.1 does not have', (d) => (d.paths['/v1/devices/{deviceId}/disconnect'].post.parameters[0].in = 'body')],
    ['a licence without a name', (d) => delete d.info.license.name],
  ];
  it.each(faults)('refuses a copy with %s', async (_name, fault) => {
    const doc = freshDocument();
    fault(doc);
    expect((await accepts(doc)).ok).toBe(false);
  });
});
